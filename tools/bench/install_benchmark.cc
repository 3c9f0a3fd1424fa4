// Install benchmark: generates a build of about 2 GiB (a few large files and many small
// ones, compressible and incompressible content, fixed seed), publishes it with the local
// studio served from its own process, and measures on loopback a first install, an update
// to a second build with about 5% of the content changed (insertions that shift data
// included), and a verify of the installed build; then builds of 100,000 small files in
// several layouts (below one assets folder, many folders at the top, a deep tree, one
// folder of all of them): the first install of each, and for the first the look at the
// installed build that `check` makes, loading its index, and a verify. `--huge-mib` adds
// the first install of a larger build (4 GiB, say).
//
// Beside each first install it prints the three floors that bound it, measured in the same
// sitting just before it, and the install's durable time over the largest of them:
//   disk     the build's files (same paths and sizes) written by 8 plain writers, then one
//            flush of the volume;
//   network  every chunk fetched from the studio, 8 at a time over 4 threads, and dropped;
//   cpu      every chunk decoded and hashed, on all cores (objects read beforehand).
//
// Other figures: wall time and MB/s of each scenario, the durable time (the run and a
// `sync` after it), bytes downloaded against the least possible, bytes written per build
// byte, peak resident memory (each install runs in a fresh process of this program that
// reads and checks the signed manifest, then installs, as the launcher does), and the
// machine's own single-core SHA-256 and zstd decoding rates. With `--runs N` the floors
// and installs are measured N times and the table at the end gives the medians.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/channel.h"
#include "envelope/envelope.h"
#include "files/sha256.h"
#include "install/content_download.h"
#include "install/download_source.h"
#include "install/install_index.h"
#include "install/manifest.h"
#include "install/parallel_fetch.h"
#include "install/run_install.h"
#include "studio/studio.h"
#include "studio/test_keys.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using hd::Path;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Content with a fixed seed: random blocks (incompressible) mixed with text-like runs.
class Content {
 public:
  explicit Content(std::uint64_t seed) : random_(seed) {}
  std::string make(std::size_t size) {
    std::string out(size, '\0');
    std::size_t at = 0;
    while (at < size) {
      std::size_t run = std::min<std::size_t>(size - at, 64 * 1024 + random_() % (256 * 1024));
      if (random_() % 3 == 0) {
        static const char kWords[] = "lantern hollow moss stone river ember quill marrow ";
        for (std::size_t i = 0; i < run; ++i)
          out[at + i] = kWords[(i + random_() % 4) % (sizeof kWords - 1)];
      } else {
        for (std::size_t i = 0; i + 8 <= run; i += 8) {
          std::uint64_t v = random_();
          std::memcpy(&out[at + i], &v, 8);
        }
      }
      at += run;
    }
    return out;
  }
  std::uint64_t next() { return random_(); }

 private:
  std::mt19937_64 random_;
};

void write_file(const Path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_whole(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Build 1: four large files and many small ones, `total_mib` in all.
void generate_build(const Path& folder, std::size_t total_mib) {
  Content content(42);
  std::size_t large = total_mib * 3 / 4 / 4;  // MiB per large file
  for (int i = 0; i < 4; ++i)
    write_file(folder / ("paks/large" + std::to_string(i) + ".pak"), content.make(large << 20));
  std::size_t small_total = (total_mib << 20) / 4;
  std::size_t count = small_total / (128 * 1024);
  for (std::size_t i = 0; i < count; ++i) {
    write_file(folder / ("assets/" + std::to_string(i % 40) + "/item" + std::to_string(i) + ".dat"),
               content.make(16 * 1024 + content.next() % (224 * 1024)));
  }
}

// Build 2: a few insertions in each large file (shifting what follows) and one small file
// in twenty rewritten: about 5% of the content.
void derive_update(const Path& from, const Path& to) {
  Content content(7);
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  for (int i = 0; i < 4; ++i) {
    Path pak = to / ("paks/large" + std::to_string(i) + ".pak");
    std::string bytes = read_whole(pak);
    for (int k = 0; k < 6; ++k) {
      std::size_t at = content.next() % bytes.size();
      bytes.insert(at, content.make(4096 + content.next() % 60000));
      std::size_t change = content.next() % (bytes.size() - (2 << 20));
      std::string replaced = content.make(1 << 20);
      bytes.replace(change, replaced.size(), replaced);
    }
    write_file(pak, bytes);
  }
  std::size_t index = 0;
  for (auto& entry : std::filesystem::recursive_directory_iterator(to / "assets")) {
    if (entry.is_regular_file() && index++ % 20 == 0)
      write_file(entry.path(), content.make(entry.file_size()));
  }
}

// The shapes of the many-file builds: where the files lie and how large they are.
struct Layout {
  const char* name;
  const char* what;
  std::uint64_t smallest;  // bytes
  std::uint64_t largest;
};
constexpr Layout kLayouts[] = {
    {"assets", "485 folders below one assets folder, 512 B to 8 KiB", 512, 8192},
    {"wide", "1,000 folders at the top of the build, 256 B to 2 KiB", 256, 2048},
    {"deep", "a tree six folders deep, four wide at each level, 256 B to 4 KiB", 256, 4096},
    {"flat", "one folder of all the files, 256 B to 4 KiB", 256, 4096},
};

std::string many_path(const Layout& layout, std::size_t i) {
  std::string name = "f" + std::to_string(i) + ".dat";
  std::string layout_name = layout.name;
  if (layout_name == "assets")
    return "assets/" + std::to_string(i % 97) + "/" + std::to_string(i % 5) + "/" + name;
  if (layout_name == "wide") return "d" + std::to_string(i % 1000) + "/" + name;
  if (layout_name == "deep") {
    std::string path;
    for (std::size_t level = 0, at = i; level < 6; ++level, at /= 4)
      path += "l" + std::to_string(level) + "-" + std::to_string(at % 4) + "/";
    return path + name;
  }
  return "all/" + name;
}

// Many small files in the given layout, with a fixed seed.
void generate_many(const Path& folder, std::size_t count, const Layout& layout) {
  Content content(99);
  std::uint64_t spread = layout.largest - layout.smallest + 1;
  for (std::size_t i = 0; i < count; ++i) {
    write_file(folder / many_path(layout, i),
               content.make(layout.smallest + content.next() % spread));
  }
}

// Plain bytes to write where the content does not matter to the disk.
const std::string& filler() {
  static const std::string bytes = Content(5).make(64 << 20);
  return bytes;
}

// The disk's floor for a build: the same relative paths and sizes as `source`, written by
// 8 plain writers (each folder made once, large files in pieces of 8 MiB so that all 8
// write), then one flush of the volume.
double disk_floor(const Path& source, const Path& target) {
  std::filesystem::remove_all(target);
  struct Piece {
    std::size_t file;
    std::uint64_t offset;
    std::size_t length;
  };
  constexpr std::uint64_t kPiece = 8 << 20;
  std::vector<Path> files;
  std::vector<Piece> pieces;
  std::set<Path> folders;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    Path out = target / entry.path().lexically_relative(source);
    folders.insert(out.parent_path());
    std::uint64_t size = entry.file_size();
    for (std::uint64_t at = 0; at == 0 || at < size; at += kPiece) {
      pieces.push_back({files.size(), at, static_cast<std::size_t>(std::min(kPiece, size - at))});
    }
    files.push_back(out);
  }
  ::sync();
  const std::string& bytes = filler();
  auto start = Clock::now();
  for (const Path& folder : folders) std::filesystem::create_directories(folder);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&] {
      for (std::size_t i = next++; i < pieces.size(); i = next++) {
        const Piece& piece = pieces[i];
        int fd = ::open(files[piece.file].c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        const char* data = bytes.data() + (i * 4096) % (bytes.size() / 2);
        for (std::size_t done = 0; done < piece.length;) {
          ssize_t wrote = ::pwrite(fd, data + done, piece.length - done,
                                   static_cast<off_t>(piece.offset + done));
          if (wrote <= 0) break;
          done += static_cast<std::size_t>(wrote);
        }
        ::close(fd);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
  double seconds = seconds_since(start);
  std::filesystem::remove_all(target);
  ::sync();
  return seconds;
}

struct ChunkObject {
  std::string key;
  std::uint64_t size = 0;
  Path file;  // the studio's compressed object
};

std::vector<ChunkObject> chunk_objects(const hd::studio::Studio& studio,
                                       const hd::Manifest& manifest) {
  std::set<std::string> seen;
  std::vector<ChunkObject> out;
  for (const auto& file : manifest.files) {
    for (const auto& chunk : file.chunks) {
      if (seen.insert(chunk.key).second)
        out.push_back({chunk.key, chunk.size, studio.store().chunk_path(chunk.key)});
    }
  }
  return out;
}

// The network's floor: every chunk fetched from the studio, 8 at a time over 4 threads,
// and dropped. Bodies are given back and taken again, as the install does.
double network_floor(hd::DownloadSource& source, const std::vector<ChunkObject>& chunks) {
  auto buffers = std::make_shared<hd::BufferPool>(hd::kKeptChunkBufferBytes);
  std::unique_ptr<hd::FetchSession> session = hd::open_parallel_session(source, 4, buffers);
  auto start = Clock::now();
  std::size_t next = 0;
  std::size_t failed = 0;
  while (next < chunks.size() || session->pending() > 0) {
    while (session->pending() < 8 && next < chunks.size()) {
      const ChunkObject& chunk = chunks[next++];
      session->start(hd::chunk_object_path(chunk.key), hd::chunk_object_limit(chunk.size),
                     hd::chunk_object_room(chunk.size));
    }
    for (auto& done : session->poll(std::chrono::milliseconds(200))) {
      if (!done.bytes.ok()) {
        ++failed;
      } else {
        buffers->give(std::move(done.bytes).value());
      }
    }
  }
  double seconds = seconds_since(start);
  if (failed > 0) std::fprintf(stderr, "network floor: %zu fetches failed\n", failed);
  return seconds;
}

// The cores' floor: every chunk decoded and checked (SHA-256) on all cores; the objects are
// read in batches of about 256 MB beforehand, outside the time.
double cpu_floor(const std::vector<ChunkObject>& chunks) {
  double seconds = 0;
  std::size_t failed = 0;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t from = 0; from < chunks.size();) {
    std::vector<std::string> batch;
    std::uint64_t held = 0;
    std::size_t to = from;
    while (to < chunks.size() && held < (256u << 20)) {
      batch.push_back(read_whole(chunks[to++].file));
      held += batch.back().size();
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> bad{0};
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < cores; ++t) {
      threads.emplace_back([&] {
        // Each thread decodes into the same memory again, as the install's pool lets it.
        std::string reused;
        for (std::size_t i = next++; i < batch.size(); i = next++) {
          const ChunkObject& chunk = chunks[from + i];
          hd::Result<std::string> plain =
              hd::decode_chunk(batch[i], chunk.key, chunk.size, std::move(reused));
          if (!plain.ok()) {
            ++bad;
          } else {
            reused = std::move(plain).value();
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    seconds += seconds_since(start);
    failed += bad.load();
    from = to;
  }
  if (failed > 0) std::fprintf(stderr, "cpu floor: %zu chunks did not decode\n", failed);
  return seconds;
}

struct Floors {
  double disk = 0;
  double network = 0;
  double cpu = 0;
  double largest() const { return std::max({disk, network, cpu}); }
  const char* largest_name() const {
    return largest() == disk ? "disk" : largest() == network ? "network" : "cpu";
  }
};

// The machine's load over the last minute, as /proc/loadavg gives it.
double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

std::uint64_t vm_hwm_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

std::uint64_t written_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

double sha256_rate() {
  std::string buffer = Content(1).make(256 << 20);
  auto start = Clock::now();
  hd::Sha256 hash;
  for (std::size_t at = 0; at < buffer.size(); at += 1 << 20)
    hash.update(buffer.data() + at, 1 << 20);
  (void)hash.finish();
  return mb(buffer.size()) / seconds_since(start);
}

double zstd_decode_rate() {
  std::string plain = Content(2).make(256 << 20);
  std::string packed(ZSTD_compressBound(plain.size()), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3));
  std::string out(plain.size(), '\0');
  auto start = Clock::now();
  ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size());
  return mb(plain.size()) / seconds_since(start);
}

std::uint64_t unique_bytes(const hd::Manifest& manifest, const std::set<std::string>& present) {
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (const auto& file : manifest.files) {
    for (const auto& chunk : file.chunks) {
      if (!present.count(chunk.key) && seen.insert(chunk.key).second) total += chunk.size;
    }
  }
  return total;
}

std::set<std::string> keys_of(const hd::Manifest& manifest) {
  std::set<std::string> keys;
  for (const auto& file : manifest.files) {
    for (const auto& chunk : file.chunks) keys.insert(chunk.key);
  }
  return keys;
}

// The game's content source on the studio named by `http_proxy`, as the launcher opens it.
hd::Result<std::shared_ptr<hd::DownloadContext>> open_source(const std::string& game_id,
                                                             const Path& token_file) {
  std::string token = read_whole(token_file);
  while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) token.pop_back();
  hd::ApiClient client = hd::ApiClient::create(hd::Environment::Production, token);
  auto channel = hd::api_request<hd::Channel>(client, hd::HttpMethod::Get,
                                              "/launcher/games/" + game_id + "/channels/live");
  if (!channel.ok()) return channel.error();
  return std::make_shared<hd::DownloadContext>(client, game_id, "live", channel->manifest,
                                               channel->dlToken);
}

struct Scenario {
  const char* name;
  double seconds = 0;
  double durable_seconds = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t minimum = 0;
  std::uint64_t written = 0;
  std::uint64_t peak_memory = 0;
  std::uint64_t start_memory = 0;  // resident when the install began: program and manifest
  double cpu_seconds = 0;          // user and system time of the install, all threads
};

double cpu_seconds_used() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void print(const Scenario& s) {
  std::printf(
      "%-14s %8.2f s (durable %6.2f s) %9.1f MB/s  downloaded %9.1f MB (least possible %9.1f MB)  "
      "written %9.1f MB (%.2f per build byte)  peak RSS %6.1f MB (%.1f MB before the install)  "
      "cpu %.2f s\n",
      s.name, s.seconds, s.durable_seconds, mb(s.total_bytes) / s.seconds, mb(s.downloaded),
      mb(s.minimum), mb(s.written),
      static_cast<double>(s.written) /
          static_cast<double>(std::max<std::uint64_t>(s.total_bytes, 1)),
      mb(s.peak_memory), mb(s.start_memory), s.cpu_seconds);
}

// One install in this process: `--measure NAME --game ID --manifest FILE --key KEY
// --verify 0|1 --minimum BYTES --folder DIR --token-file FILE --result FILE`, the studio's
// address in `http_proxy`. Prints the scenario's figures and writes its seconds, durable
// seconds and peak memory to the result file; exit status 0 when the install succeeded.
int measure(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  const std::string name = options["--measure"];
  const std::string game_id = options["--game"];

  // The launcher keeps only the checked manifest, not the document it came in.
  std::string document = read_whole(options["--manifest"]);
  const std::size_t document_size = document.size();
  auto begun = Clock::now();
  auto manifest = [&] {
    auto envelope = hd::read_envelope_json(document);
    std::string().swap(document);
    return envelope.ok() ? hd::verify_manifest(std::move(*envelope), game_id, options["--key"])
                         : hd::Result<hd::Manifest>(envelope.error());
  }();
  double manifest_seconds = seconds_since(begun);
  if (!manifest.ok()) {
    std::fprintf(stderr, "%s: manifest: %s\n", name.c_str(), manifest.error().chain().c_str());
    return 1;
  }
  auto source = open_source(game_id, options["--token-file"]);
  if (!source.ok()) {
    std::fprintf(stderr, "%s: channel: %s\n", name.c_str(), source.error().chain().c_str());
    return 1;
  }
  Scenario s{name.c_str()};
  s.start_memory = vm_hwm_bytes();
  std::uint64_t written_before = written_bytes();
  double cpu_before = cpu_seconds_used();
  begun = Clock::now();
  // Time spent in each phase, from its first report to the next phase's, and the peak
  // resident size when it ended.
  struct Phase {
    std::string name;
    double start = 0;
    std::uint64_t peak = 0;
  };
  std::vector<Phase> phases;
  auto progress = [&](hd::InstallProgress report) {
    if (phases.empty() || phases.back().name != report.phase) {
      if (!phases.empty()) phases.back().peak = vm_hwm_bytes();
      phases.push_back({report.phase, seconds_since(begun), 0});
    }
  };
  hd::VerifyFiles verify = options["--verify"] == "1" ? hd::VerifyFiles::Yes : hd::VerifyFiles::No;
  auto summary = hd::run_install(options["--folder"], *source, progress, *manifest,
                                 std::make_shared<hd::InstallControl>(), verify);
  s.seconds = seconds_since(begun);
  if (!summary.ok()) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), summary.error().chain().c_str());
    return 1;
  }
  ::sync();
  s.durable_seconds = seconds_since(begun);
  for (const auto& file : manifest->files) s.total_bytes += file.size;
  s.downloaded = summary->downloaded;
  s.minimum = std::stoull(options["--minimum"]);
  s.written = written_bytes() - written_before;
  s.peak_memory = vm_hwm_bytes();
  s.cpu_seconds = cpu_seconds_used() - cpu_before;
  print(s);
  if (!options["--result"].empty()) {
    std::ofstream(options["--result"]) << s.seconds << " " << s.durable_seconds << " "
                                       << s.peak_memory << " " << s.cpu_seconds << "\n";
  }
  std::printf("               manifest of %.1f MB read and checked %.2f s;", mb(document_size),
              manifest_seconds);
  if (!phases.empty()) phases.back().peak = s.peak_memory;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    double end = i + 1 < phases.size() ? phases[i + 1].start : s.seconds;
    std::printf(" %s %.2f s (%.0f MB)", phases[i].name.c_str(), end - phases[i].start,
                mb(phases[i].peak));
  }
  std::printf("\n");
  std::fflush(stdout);
  return 0;
}

constexpr const char* kUsage = R"(usage: bench-install [options]

Generates a build of about 2 GiB and builds of 100,000 small files in four layouts,
publishes them with the local studio, and measures on loopback the first install of each
beside its disk, network and CPU floors of the same sitting, the update and verify of the
large build, and a verify of the first many-file build. Ends with a table of the figures
(medians with --runs), the install's peak resident memory and the machine's load.

options:
  --size-mib N     size of the large build in MiB, with its update and verify; 0 leaves it
                   out (default 2048)
  --huge-mib N     also a first install of a build of N MiB, e.g. 4096 (default: none)
  --many-files N   files in each many-file build; 0 leaves them out (default 100000)
  --layouts LIST   the many-file builds, from assets,wide,deep,flat (default: all four)
  --runs N         measure the floors and installs N times, print medians (default 1)
  --work DIR       working folder, removed at the end (default $TMPDIR/hearthdock-bench)
  --studio PATH    the studio program (default: beside this one, ../studio/hearthdock-studio)
  --help           this text

environment:
  BENCH_WRAP       runs each install under this command, e.g. "strace -f -c -o FILE" or
                   "perf record -g -o FILE --"
  BENCH_WRAP_ONLY  wraps only the scenarios whose name holds this text, e.g. "many: install"
)";

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void print_floors(const char* what, const Floors& f, std::uint64_t bytes) {
  std::printf(
      "%s floors: disk %.2f s (%.0f MB/s), network %.2f s (%.0f MB/s), cpu %.2f s (%.0f MB/s); "
      "largest: %s\n",
      what, f.disk, mb(bytes) / f.disk, f.network, mb(bytes) / f.network, f.cpu, mb(bytes) / f.cpu,
      f.largest_name());
}

// The figures of one scenario over the runs.
struct Series {
  std::vector<double> seconds, durable, peak, used, disk, network, cpu, ratio;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--measure") == 0) return measure(argc, argv);
  // Each line as it comes, so that a long sitting shows how far it got.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::size_t size_mib = 2048;
  std::size_t huge_mib = 0;
  std::size_t many_files = 100000;
  std::vector<const Layout*> layouts;
  for (const Layout& layout : kLayouts) layouts.push_back(&layout);
  int runs = 1;
  Path work = std::filesystem::temp_directory_path() / "hearthdock-bench";
  Path studio_program = Path(argv[0]).parent_path().parent_path() / "studio/hearthdock-studio";
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "bench-install: %s needs a value\n%s", option.c_str(), kUsage);
      return 2;
    }
    std::string value = argv[++i];
    if (option == "--size-mib") {
      size_mib = std::stoul(value);
    } else if (option == "--huge-mib") {
      huge_mib = std::stoul(value);
    } else if (option == "--many-files") {
      many_files = std::stoul(value);
    } else if (option == "--layouts") {
      layouts.clear();
      std::istringstream names(value);
      for (std::string name; std::getline(names, name, ',');) {
        auto found = std::find_if(std::begin(kLayouts), std::end(kLayouts),
                                  [&](const Layout& layout) { return name == layout.name; });
        if (found == std::end(kLayouts)) {
          std::fprintf(stderr, "bench-install: no layout %s\n%s", name.c_str(), kUsage);
          return 2;
        }
        layouts.push_back(&*found);
      }
    } else if (option == "--runs") {
      runs = std::max(1, std::stoi(value));
    } else if (option == "--work") {
      work = value;
    } else if (option == "--studio") {
      studio_program = value;
    } else {
      std::fprintf(stderr, "bench-install: unknown option %s\n%s", option.c_str(), kUsage);
      return 2;
    }
  }
  if (many_files == 0) layouts.clear();
  std::filesystem::remove_all(work);
  std::printf("machine: single-core SHA-256 %.0f MB/s, zstd decode %.0f MB/s, %u cores\n",
              sha256_rate(), zstd_decode_rate(), std::thread::hardware_concurrency());

  auto start = Clock::now();
  if (size_mib > 0) {
    generate_build(work / "v1", size_mib);
    derive_update(work / "v1", work / "v2");
  }
  if (huge_mib > 0) generate_build(work / "huge", huge_mib);
  for (const Layout* layout : layouts) {
    generate_many(work / (std::string("many-") + layout->name), many_files, *layout);
  }
  std::printf("generated the builds in %.1f s\n", seconds_since(start));

  // One game a build to install first, so that each has its own manifest and chunks.
  struct Build {
    std::string name;  // of its scenarios
    std::string game;
    std::string what;
    Path folder;
    hd::studio::PublishedBuild published;
    std::string key;  // the game's release key
    std::vector<ChunkObject> chunks;
    std::uint64_t bytes = 0;
  };
  std::vector<Build> builds;
  hd::studio::PublishedBuild b2;
  {
    auto studio =
        std::move(hd::studio::Studio::open({work / "studio", 0, "content.studio.test"})).value();
    auto add = [&](std::string name, std::string game_id, std::string what, Path folder) {
      hd::studio::GameSpec game;
      game.id = game_id;
      game.name = game_id;
      (void)studio->add_game(game);
      Build& build = builds.emplace_back();
      build.name = std::move(name);
      build.game = std::move(game_id);
      build.what = std::move(what);
      build.folder = std::move(folder);
      build.key = hd::studio::public_key_text(hd::studio::release_seed(game).value()).value();
    };
    if (size_mib > 0)
      add("first install", "bench", std::to_string(size_mib) + " MiB, large and small files",
          work / "v1");
    if (huge_mib > 0)
      add("huge: install", "huge", std::to_string(huge_mib) + " MiB, large and small files",
          work / "huge");
    for (const Layout* layout : layouts) {
      add(std::string(layout->name) + ": install", std::string("many-") + layout->name,
          std::to_string(many_files) + " files in " + layout->what,
          work / (std::string("many-") + layout->name));
    }
    start = Clock::now();
    for (Build& build : builds) {
      build.published = std::move(studio->publish(build.game, "live", build.folder, "b1")).value();
      build.chunks = chunk_objects(*studio, build.published.manifest);
      for (const auto& file : build.published.manifest.files) build.bytes += file.size;
      if (build.game == "bench")
        b2 = std::move(studio->publish("bench", "", work / "v2", "b2")).value();
    }
    std::printf("published the builds in %.1f s\n", seconds_since(start));
  }

  // The studio serves from a process of its own, so this one measures the launcher alone.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::string data = (work / "studio").string();
  std::vector<char*> args = {const_cast<char*>(studio_program.c_str()), const_cast<char*>("serve"),
                             data.data(), nullptr};
  pid_t studio_pid = 0;
  if (posix_spawn(&studio_pid, studio_program.c_str(), &actions, nullptr, args.data(), environ) !=
      0) {
    std::fprintf(stderr, "cannot start %s\n", studio_program.c_str());
    return 1;
  }
  close(pipe_fds[1]);
  std::string address;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') address += c;
  setenv("http_proxy", address.c_str(), 1);

  Path folder = work / "install";
  Path token_file = work / "studio/sign-in-token";
  Path result_file = work / "result.txt";
  Path self = std::filesystem::canonical("/proc/self/exe");
  std::map<std::string, Series> series;
  std::vector<std::string> order;
  // Each install in a fresh process, so that its memory is the launcher's alone.
  auto run = [&](const std::string& name, const std::string& game_id,
                 const std::string& release_key, const hd::studio::PublishedBuild& build,
                 bool verify, std::uint64_t minimum) {
    Path document = work / "manifest.json";
    write_file(document, build.document);
    std::vector<std::string> words = {self.string(),
                                      "--measure",
                                      name,
                                      "--game",
                                      game_id,
                                      "--manifest",
                                      document.string(),
                                      "--key",
                                      release_key,
                                      "--verify",
                                      verify ? "1" : "0",
                                      "--minimum",
                                      std::to_string(minimum),
                                      "--folder",
                                      folder.string(),
                                      "--token-file",
                                      token_file.string(),
                                      "--result",
                                      result_file.string()};
    // BENCH_WRAP runs each install under another program, e.g. "strace -f -c -o FILE".
    std::vector<std::string> wrapper;
    const char* only = std::getenv("BENCH_WRAP_ONLY");
    if (const char* wrap = std::getenv("BENCH_WRAP");
        wrap != nullptr && (only == nullptr || name.find(only) != std::string::npos)) {
      std::istringstream split(wrap);
      for (std::string word; split >> word;) wrapper.push_back(word);
    }
    words.insert(words.begin(), wrapper.begin(), wrapper.end());
    std::vector<char*> child_args;
    for (std::string& word : words) child_args.push_back(word.data());
    child_args.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    std::fflush(stdout);
    if (posix_spawnp(&pid, child_args[0], nullptr, nullptr, child_args.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s failed\n", name.c_str());
      std::exit(1);
    }
    double seconds = 0, durable = 0, peak = 0, used = 0;
    std::ifstream(result_file) >> seconds >> durable >> peak >> used;
    if (series.count(name) == 0) order.push_back(name);
    Series& figures = series[name];
    figures.seconds.push_back(seconds);
    figures.durable.push_back(durable);
    figures.peak.push_back(peak);
    figures.used.push_back(used);
    return durable;
  };
  auto source = [&](const std::string& game_id) {
    auto opened = open_source(game_id, token_file);
    if (!opened.ok()) {
      std::fprintf(stderr, "channel: %s\n", opened.error().chain().c_str());
      std::exit(1);
    }
    return *opened;
  };
  auto compare = [&](const std::string& name, const Floors& floors, std::uint64_t bytes) {
    print_floors(name.c_str(), floors, bytes);
    Series& figures = series[name];
    double durable = figures.durable.back();
    figures.disk.push_back(floors.disk);
    figures.network.push_back(floors.network);
    figures.cpu.push_back(floors.cpu);
    figures.ratio.push_back(durable / floors.largest());
    std::printf("%s: durable %.2f s = %.2fx the largest floor (%s %.2f s)\n", name.c_str(), durable,
                durable / floors.largest(), floors.largest_name(), floors.largest());
  };

  std::vector<double> loads;
  for (int round = 1; round <= runs; ++round) {
    if (runs > 1) std::printf("--- run %d of %d\n", round, runs);
    for (const Build& build : builds) {
      loads.push_back(load_average());
      std::printf("%s: %zu files, %.1f MB (%s); load average (1 min) %.1f on %u cores\n",
                  build.name.c_str(), build.published.manifest.files.size(), mb(build.bytes),
                  build.what.c_str(), loads.back(), std::thread::hardware_concurrency());
      std::filesystem::remove_all(folder);
      ::sync();
      // The floors of this build, measured just before its install.
      Floors floors;
      floors.disk = disk_floor(build.folder, work / "floor");
      floors.network = network_floor(*source(build.game), build.chunks);
      floors.cpu = cpu_floor(build.chunks);
      ::sync();
      run(build.name, build.game, build.key, build.published, false,
          unique_bytes(build.published.manifest, {}));
      compare(build.name, floors, build.bytes);
      if (build.game == "bench") {
        run("update", "bench", build.key, b2, false,
            unique_bytes(b2.manifest, keys_of(build.published.manifest)));
        run("verify", "bench", build.key, b2, true, 0);
      } else if (build.game == std::string("many-") + layouts.front()->name) {
        // What `check` reads of the install: the installed build; and a verify, for the
        // first layout only.
        std::vector<double> looks;
        for (int i = 0; i < 5; ++i) {
          auto begun = Clock::now();
          auto installed = hd::installed_build(folder);
          looks.push_back(seconds_since(begun));
          if (!installed || *installed != "b1") std::fprintf(stderr, "installed build not found\n");
        }
        auto begun = Clock::now();
        hd::InstallIndex index = hd::load_install_index(folder);
        double index_seconds = seconds_since(begun);
        std::printf(
            "%s: check's look at the installed build %.1f ms (median of 5); index of %zu files "
            "loaded %.2f s\n",
            layouts.front()->name, median(looks) * 1e3, index.files.size(), index_seconds);
        run(std::string(layouts.front()->name) + ": verify", build.game, build.key, build.published,
            true, 0);
      }
    }
  }

  loads.push_back(load_average());
  std::printf("load average (1 min) %.1f at the end\n", loads.back());
  std::printf("--- %s (load average %.1f to %.1f, median %.1f, on %u cores)\n",
              runs > 1 ? ("medians of " + std::to_string(runs) + " runs").c_str() : "one run",
              *std::min_element(loads.begin(), loads.end()),
              *std::max_element(loads.begin(), loads.end()), median(loads),
              std::thread::hardware_concurrency());
  std::printf("%-16s %9s %9s %9s %9s %9s %8s %9s %10s\n", "scenario", "install", "durable", "disk",
              "network", "cpu", "ratio", "peak RSS", "cpu used");
  for (const std::string& name : order) {
    const Series& f = series[name];
    std::printf("%-16s %7.2f s %7.2f s", name.c_str(), median(f.seconds), median(f.durable));
    if (!f.ratio.empty()) {
      std::printf(" %7.2f s %7.2f s %7.2f s %7.2fx", median(f.disk), median(f.network),
                  median(f.cpu), median(f.ratio));
    } else {
      std::printf(" %9s %9s %9s %8s", "", "", "", "");
    }
    std::printf(" %5.1f MiB %8.2f s\n", median(f.peak) / (1 << 20), median(f.used));
  }
  std::printf(
      "ratio: the durable install over the largest of its floors, each of its own run; cpu "
      "used: the install's user and system time\n");

  kill(studio_pid, SIGTERM);
  waitpid(studio_pid, nullptr, 0);
  std::filesystem::remove_all(work);
  return 0;
}
