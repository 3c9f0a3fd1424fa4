// Install benchmark: generates a build of about 2 GiB (a few large files and many small
// ones, compressible and incompressible content, fixed seed), publishes it with the local
// studio served from its own process, and measures on loopback a first install, an update
// to a second build with about 5% of the content changed (insertions that shift data
// included), and a verify of the installed build.
//
//   bench-install [--size-mib N] [--work DIR] [--studio PATH]
//
// Figures come from the same run: wall time and MB/s of each scenario, bytes downloaded
// against the least possible, bytes written, peak resident memory of this process during
// each scenario, and the machine's own single-core SHA-256 and zstd decoding rates.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/channel.h"
#include "files/sha256.h"
#include "install/content_download.h"
#include "install/run_install.h"
#include "studio/studio.h"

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

std::uint64_t vm_hwm_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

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
  std::uint64_t total_bytes = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t minimum = 0;
  std::uint64_t written = 0;
  std::uint64_t peak_memory = 0;
};

void print(const Scenario& s) {
  std::printf("%-14s %8.2f s %9.1f MB/s  downloaded %9.1f MB (least possible %9.1f MB)  written %9.1f MB  peak RSS %6.1f MB\n",
              s.name, s.seconds, mb(s.total_bytes) / s.seconds, mb(s.downloaded), mb(s.minimum), mb(s.written),
              mb(s.peak_memory));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size_mib = 2048;
  Path work = std::filesystem::temp_directory_path() / "hearthdock-bench";
  Path studio_program = Path(argv[0]).parent_path().parent_path() / "studio/hearthdock-studio";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mib") == 0) size_mib = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--work") == 0) work = argv[i + 1];
    if (std::strcmp(argv[i], "--studio") == 0) studio_program = argv[i + 1];
  }
  std::filesystem::remove_all(work);
  std::printf("machine: single-core SHA-256 %.0f MB/s, zstd decode %.0f MB/s, %u cores\n", sha256_rate(),
              zstd_decode_rate(), std::thread::hardware_concurrency());

  auto start = Clock::now();
  generate_build(work / "v1", size_mib);
  derive_update(work / "v1", work / "v2");
  std::printf("generated two builds of about %zu MiB in %.1f s\n", size_mib, seconds_since(start));

  hd::studio::PublishedBuild b1, b2;
  {
    auto studio = std::move(hd::studio::Studio::open({work / "studio", 0, "content.studio.test"})).value();
    hd::studio::GameSpec game;
    game.id = "bench";
    game.name = "Benchmark";
    (void)studio->add_game(game);
    start = Clock::now();
    b1 = std::move(studio->publish("bench", "live", work / "v1", "b1")).value();
    b2 = std::move(studio->publish("bench", "", work / "v2", "b2")).value();
    std::printf("published both builds in %.1f s\n", seconds_since(start));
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
  std::string token = read_whole(work / "studio/sign-in-token");
  while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) token.pop_back();

  Path folder = work / "install";
  auto run = [&](const char* name, const hd::Manifest& manifest, hd::VerifyFiles verify,
                 std::uint64_t minimum) {
    hd::ApiClient client = hd::ApiClient::create(hd::Environment::Production, token);
    auto channel = hd::api_request<hd::Channel>(client, hd::HttpMethod::Get, "/launcher/games/bench/channels/live");
    if (!channel.ok()) {
      std::fprintf(stderr, "channel: %s\n", channel.error().chain().c_str());
      std::exit(1);
    }
    auto source = std::make_shared<hd::DownloadContext>(client, "bench", "live", channel->manifest,
                                                        channel->dlToken);
    reset_peak_memory();
    std::uint64_t written_before = written_bytes();
    auto begun = Clock::now();
    // Time spent in each phase, from its first report to the next phase's.
    std::vector<std::pair<std::string, double>> phases;
    auto progress = [&](hd::InstallProgress report) {
      if (phases.empty() || phases.back().first != report.phase) phases.emplace_back(report.phase, seconds_since(begun));
    };
    auto summary = hd::run_install(folder, source, progress, manifest, std::make_shared<hd::InstallControl>(), verify);
    Scenario s{name};
    s.seconds = seconds_since(begun);
    if (!summary.ok()) {
      std::fprintf(stderr, "%s: %s\n", name, summary.error().chain().c_str());
      std::exit(1);
    }
    for (const auto& file : manifest.files) s.total_bytes += file.size;
    s.downloaded = summary->downloaded;
    s.minimum = minimum;
    s.written = written_bytes() - written_before;
    s.peak_memory = vm_hwm_bytes();
    print(s);
    std::printf("               ");
    for (std::size_t i = 0; i < phases.size(); ++i) {
      double end = i + 1 < phases.size() ? phases[i + 1].second : s.seconds;
      std::printf(" %s %.2f s", phases[i].first.c_str(), end - phases[i].second);
    }
    std::printf("\n");
  };
  run("first install", b1.manifest, hd::VerifyFiles::No, unique_bytes(b1.manifest, {}));
  run("update", b2.manifest, hd::VerifyFiles::No, unique_bytes(b2.manifest, keys_of(b1.manifest)));
  run("verify", b2.manifest, hd::VerifyFiles::Yes, 0);

  kill(studio_pid, SIGTERM);
  waitpid(studio_pid, nullptr, 0);
  std::filesystem::remove_all(work);
  return 0;
}
