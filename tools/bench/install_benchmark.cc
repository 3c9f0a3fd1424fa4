// Install benchmark: generates a build of about 2 GiB (a few large files and many small
// ones, compressible and incompressible content, fixed seed), publishes it with the local
// studio served from its own process, and measures on loopback a first install, an update
// to a second build with about 5% of the content changed (insertions that shift data
// included), and a verify of the installed build; then a build of 100,000 small files:
// its first install, the look at the installed build that `check` makes, reading and
// checking its manifest, loading its index, and a verify.
//
//   bench-install [--size-mib N] [--many-files N] [--work DIR] [--studio PATH]
//
// Figures come from the same run: wall time and MB/s of each scenario, the durable time
// (the run and a `sync` after it), the disk's own floor for the same bytes (each file
// written with one fdatasync), bytes downloaded against the least possible, bytes written
// per build byte, peak resident memory (each install runs in a fresh process of this
// program that reads and checks the signed manifest, then installs, as the launcher does),
// and the machine's own single-core SHA-256 and zstd decoding rates.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/channel.h"
#include "envelope/envelope.h"
#include "files/sha256.h"
#include "install/content_download.h"
#include "install/install_index.h"
#include "install/manifest.h"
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
        for (std::size_t i = 0; i < run; ++i) out[at + i] = kWords[(i + random_() % 4) % (sizeof kWords - 1)];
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
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_whole(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Build 1: four large files and many small ones, `total_mib` in all.
void generate_build(const Path& folder, std::size_t total_mib) {
  Content content(42);
  std::size_t large = total_mib * 3 / 4 / 4;  // MiB per large file
  for (int i = 0; i < 4; ++i) write_file(folder / ("paks/large" + std::to_string(i) + ".pak"), content.make(large << 20));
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
    if (entry.is_regular_file() && index++ % 20 == 0) write_file(entry.path(), content.make(entry.file_size()));
  }
}

// Many small files, 512 bytes to 8 KiB each, in a few hundred folders.
void generate_many(const Path& folder, std::size_t count) {
  Content content(99);
  for (std::size_t i = 0; i < count; ++i) {
    write_file(folder / ("assets/" + std::to_string(i % 97) + "/" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".dat"),
               content.make(512 + content.next() % (7680)));
  }
}

// The disk's own floor for a build: every file written whole with one fdatasync, the
// bytes read beforehand (not timed).
double write_floor(const Path& source, const Path& target) {
  std::filesystem::remove_all(target);
  double seconds = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    std::string bytes = read_whole(entry.path());
    Path out = target / entry.path().lexically_relative(source);
    auto start = Clock::now();
    std::filesystem::create_directories(out.parent_path());
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::size_t at = 0;
    while (fd >= 0 && at < bytes.size()) {
      ssize_t wrote = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (wrote <= 0) break;
      at += static_cast<std::size_t>(wrote);
    }
    if (fd >= 0) {
      ::fdatasync(fd);
      ::close(fd);
    }
    seconds += seconds_since(start);
  }
  std::filesystem::remove_all(target);
  ::sync();
  return seconds;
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
  for (std::size_t at = 0; at < buffer.size(); at += 1 << 20) hash.update(buffer.data() + at, 1 << 20);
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
};

void print(const Scenario& s) {
  std::printf("%-14s %8.2f s (durable %6.2f s) %9.1f MB/s  downloaded %9.1f MB (least possible %9.1f MB)  written %9.1f MB (%.2f per build byte)  peak RSS %6.1f MB (%.1f MB before the install)\n",
              s.name, s.seconds, s.durable_seconds, mb(s.total_bytes) / s.seconds, mb(s.downloaded), mb(s.minimum),
              mb(s.written), static_cast<double>(s.written) / static_cast<double>(std::max<std::uint64_t>(s.total_bytes, 1)),
              mb(s.peak_memory), mb(s.start_memory));
}

// One install in this process: `--measure NAME --game ID --manifest FILE --key KEY
// --verify 0|1 --minimum BYTES --folder DIR --token-file FILE`, the studio's address in
// `http_proxy`. Prints the scenario's figures; exit status 0 when the install succeeded.
int measure(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  const std::string name = options["--measure"];
  const std::string game_id = options["--game"];
  std::string token = read_whole(options["--token-file"]);
  while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) token.pop_back();

  // The launcher keeps only the checked manifest, not the document it came in.
  std::string document = read_whole(options["--manifest"]);
  const std::size_t document_size = document.size();
  auto begun = Clock::now();
  auto manifest = [&] {
    auto envelope = hd::read_envelope_json(document);
    return envelope.ok() ? hd::verify_manifest(*envelope, game_id, options["--key"])
                         : hd::Result<hd::Manifest>(envelope.error());
  }();
  double manifest_seconds = seconds_since(begun);
  std::string().swap(document);
  if (!manifest.ok()) {
    std::fprintf(stderr, "%s: manifest: %s\n", name.c_str(), manifest.error().chain().c_str());
    return 1;
  }
  hd::ApiClient client = hd::ApiClient::create(hd::Environment::Production, token);
  auto channel = hd::api_request<hd::Channel>(client, hd::HttpMethod::Get,
                                              "/launcher/games/" + game_id + "/channels/live");
  if (!channel.ok()) {
    std::fprintf(stderr, "%s: channel: %s\n", name.c_str(), channel.error().chain().c_str());
    return 1;
  }
  auto source = std::make_shared<hd::DownloadContext>(client, game_id, "live", channel->manifest,
                                                      channel->dlToken);
  Scenario s{name.c_str()};
  s.start_memory = vm_hwm_bytes();
  std::uint64_t written_before = written_bytes();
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
  auto summary = hd::run_install(options["--folder"], source, progress, *manifest,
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
  print(s);
  std::printf("               manifest of %.1f MB read and checked %.2f s;", mb(document_size), manifest_seconds);
  if (!phases.empty()) phases.back().peak = s.peak_memory;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    double end = i + 1 < phases.size() ? phases[i + 1].start : s.seconds;
    std::printf(" %s %.2f s (%.0f MB)", phases[i].name.c_str(), end - phases[i].start, mb(phases[i].peak));
  }
  std::printf("\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--measure") == 0) return measure(argc, argv);
  std::size_t size_mib = 2048;
  std::size_t many_files = 100000;
  Path work = std::filesystem::temp_directory_path() / "hearthdock-bench";
  Path studio_program = Path(argv[0]).parent_path().parent_path() / "studio/hearthdock-studio";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mib") == 0) size_mib = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--many-files") == 0) many_files = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--work") == 0) work = argv[i + 1];
    if (std::strcmp(argv[i], "--studio") == 0) studio_program = argv[i + 1];
  }
  std::filesystem::remove_all(work);
  std::printf("machine: single-core SHA-256 %.0f MB/s, zstd decode %.0f MB/s, %u cores\n", sha256_rate(),
              zstd_decode_rate(), std::thread::hardware_concurrency());

  auto start = Clock::now();
  generate_build(work / "v1", size_mib);
  derive_update(work / "v1", work / "v2");
  if (many_files > 0) generate_many(work / "many", many_files);
  std::printf("generated two builds of about %zu MiB in %.1f s\n", size_mib, seconds_since(start));

  hd::studio::PublishedBuild b1, b2, m1;
  std::string release_key;
  {
    auto studio = std::move(hd::studio::Studio::open({work / "studio", 0, "content.studio.test"})).value();
    hd::studio::GameSpec game;
    game.id = "bench";
    game.name = "Benchmark";
    (void)studio->add_game(game);
    hd::studio::GameSpec many = game;
    many.id = "many";
    many.name = "Many files";
    (void)studio->add_game(many);
    release_key = hd::studio::public_key_text(hd::studio::release_seed(game).value()).value();
    start = Clock::now();
    b1 = std::move(studio->publish("bench", "live", work / "v1", "b1")).value();
    b2 = std::move(studio->publish("bench", "", work / "v2", "b2")).value();
    if (many_files > 0) m1 = std::move(studio->publish("many", "live", work / "many", "m1")).value();
    std::printf("published the builds in %.1f s\n", seconds_since(start));
  }

  // The studio serves from a process of its own, so this one measures the launcher alone.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::string data = (work / "studio").string();
  std::vector<char*> args = {const_cast<char*>(studio_program.c_str()), const_cast<char*>("serve"), data.data(), nullptr};
  pid_t studio_pid = 0;
  if (posix_spawn(&studio_pid, studio_program.c_str(), &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", studio_program.c_str());
    return 1;
  }
  close(pipe_fds[1]);
  std::string address;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') address += c;
  setenv("http_proxy", address.c_str(), 1);

  Path folder = work / "install";
  std::string game_id = "bench";
  Path self = std::filesystem::canonical("/proc/self/exe");
  // Each install in a fresh process, so that its memory is the launcher's alone.
  auto run = [&](const char* name, const hd::studio::PublishedBuild& build, bool verify,
                 std::uint64_t minimum) {
    Path document = work / "manifest.json";
    write_file(document, build.document);
    std::vector<std::string> words = {self.string(), "--measure", name, "--game", game_id,
                                      "--manifest", document.string(), "--key", release_key,
                                      "--verify", verify ? "1" : "0", "--minimum",
                                      std::to_string(minimum), "--folder", folder.string(),
                                      "--token-file", (work / "studio/sign-in-token").string()};
    std::vector<char*> child_args;
    for (std::string& word : words) child_args.push_back(word.data());
    child_args.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    std::fflush(stdout);
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, child_args.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s failed\n", name);
      std::exit(1);
    }
  };
  ::sync();
  double floor = write_floor(work / "v1", work / "floor");
  std::printf("floor          %8.2f s  the first build's files written with one fdatasync each\n", floor);
  run("first install", b1, false, unique_bytes(b1.manifest, {}));
  run("update", b2, false, unique_bytes(b2.manifest, keys_of(b1.manifest)));
  run("verify", b2, true, 0);

  if (many_files > 0) {
    std::filesystem::remove_all(folder);
    ::sync();
    double many_floor = write_floor(work / "many", work / "floor");
    std::printf("%zu files: floor %.2f s\n", many_files, many_floor);
    game_id = "many";
    run("many: install", m1, false, unique_bytes(m1.manifest, {}));

    // What `check` reads of the install: the installed build.
    std::vector<double> looks;
    for (int i = 0; i < 5; ++i) {
      auto begun = Clock::now();
      auto build = hd::installed_build(folder);
      looks.push_back(seconds_since(begun));
      if (!build || *build != "m1") std::fprintf(stderr, "installed build not found\n");
    }
    std::sort(looks.begin(), looks.end());
    auto begun = Clock::now();
    hd::InstallIndex index = hd::load_install_index(folder);
    double index_seconds = seconds_since(begun);
    std::printf("many: check's look at the installed build %.1f ms (median of 5); index of %zu files loaded %.2f s\n",
                looks[2] * 1e3, index.files.size(), index_seconds);
    run("many: verify", m1, true, 0);
  }

  kill(studio_pid, SIGTERM);
  waitpid(studio_pid, nullptr, 0);
  std::filesystem::remove_all(work);
  return 0;
}
