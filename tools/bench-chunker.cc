// bench-chunker [SIZE_MIB] [FILE]: single-core throughput of the content-defined chunker.
//
// Measures, over SIZE_MIB (default 1024) of pseudo-random bytes held in memory: SHA-256
// alone, chunking alone, and chunking plus the SHA-256 of every chunk, as the install's
// scan does. With FILE, also streams FILE through the chunker with SHA-256 per chunk
// (run it twice, or cat the file first, to measure from the page cache).
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "install/fastcdc.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures hashing and chunking on one thread and prints a line for each. main fills a buffer with
// repeatable bytes and passes measure one lambda per scenario; the lambdas share that buffer and
// one Sha256 object. The in-memory scenarios call cut_point directly, while the streamed one and
// the optional file go through Chunker, which pulls bytes from a callback. The file is read in a
// single pass, so its figure is not a best of several.
struct Sha256 {
  Sha256() : md(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx(EVP_MD_CTX_new()) {}
  ~Sha256() {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
  }
  // Returns the first digest byte so the work cannot be dropped.
  unsigned char digest(const std::uint8_t* data, std::size_t size) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int out_size = 0;
    // Initialising again resets the context, so one context and one fetched algorithm serve all
    // digests and their setup stays out of the measured time.
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, data, size) != 1 ||
        EVP_DigestFinal_ex(ctx, out, &out_size) != 1) {
      std::fprintf(stderr, "bench-chunker: SHA-256 failed\n");
      std::exit(1);
    }
    return out[0];
  }
  // Owned and freed in the destructor, so a copy would free both twice; the lambdas in main
  // capture the one object by reference.
  EVP_MD* md;
  EVP_MD_CTX* ctx;
};

std::vector<std::uint8_t> pseudo_random(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  // A fixed start gives the same bytes on each run, so results can be compared between runs.
  std::uint64_t state = 1;
  // Fills whole words of 8 bytes; a remainder would stay zero, but main asks for whole MiB.
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    state += 0x9E3779B97F4A7C15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    z ^= z >> 31;
    std::memcpy(out.data() + i, &z, 8);
  }
  return out;
}

// Runs `work` three times and prints the best rate.
void measure(const char* label, std::size_t bytes, const std::function<std::size_t()>& work) {
  double best_seconds = 0;
  std::size_t result = 0;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    result = work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The first round always sets the time, since no measured one could be below the initial 0.
    if (round == 0 || seconds < best_seconds) best_seconds = seconds;
  }
  // The rate is in units of 10^6 bytes although the size is given in MiB: 1024 MiB in one second
  // prints as 1074 MB/s. Printing the result also keeps the work from being optimised away.
  std::printf("%-34s %8.0f MB/s  (%.3f s, %zu)\n", label, bytes / best_seconds / 1e6, best_seconds,
              result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3) {
    std::fprintf(stderr, "usage: bench-chunker [SIZE_MIB] [FILE]\n");
    return 2;
  }
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  // strtoull gives 0 for text that does not start with a number, so this catches a wrong word as
  // well as a plain 0.
  if (mib == 0) {
    std::fprintf(stderr, "usage: bench-chunker [SIZE_MIB] [FILE]\n");
    return 2;
  }
  const std::vector<std::uint8_t> data = pseudo_random(mib << 20);
  Sha256 sha;

  measure("SHA-256 alone (1 MiB pieces)", data.size(), [&] {
    std::size_t sum = 0;
    for (std::size_t at = 0; at < data.size(); at += 1 << 20) {
      sum += sha.digest(data.data() + at, std::min<std::size_t>(1 << 20, data.size() - at));
    }
    return sum;
  });
  measure("chunking alone (in memory)", data.size(), [&] {
    std::size_t chunks = 0;
    // Each cut starts where the last one ended, so the loop ends only because every length is
    // above zero.
    for (std::size_t at = 0; at < data.size(); ++chunks) {
      at += hd::fastcdc::cut_point(data.data() + at, data.size() - at).length;
    }
    return chunks;
  });
  measure("chunking + SHA-256 (in memory)", data.size(), [&] {
    std::size_t sum = 0;
    for (std::size_t at = 0; at < data.size();) {
      const std::size_t length = hd::fastcdc::cut_point(data.data() + at, data.size() - at).length;
      sum += sha.digest(data.data() + at, length);
      at += length;
    }
    return sum;
  });
  std::size_t offset = 0;
  measure("chunking + SHA-256 (streamed)", data.size(), [&] {
    // measure calls this three times; without the reset the second and third rounds would find no
    // bytes left.
    offset = 0;
    hd::fastcdc::Chunker chunker([&](std::span<std::uint8_t> buffer) -> hd::Result<std::size_t> {
      // At the end of the data this gives 0, which tells the chunker that the source is used up.
      const std::size_t n = std::min(buffer.size(), data.size() - offset);
      std::memcpy(buffer.data(), data.data() + offset, n);
      offset += n;
      return n;
    });
    std::size_t sum = 0;
    while (true) {
      hd::Result<std::optional<hd::fastcdc::Chunk>> chunk = chunker.next();
      // The success test comes first because the value may be read only then. An empty optional
      // marks the normal end.
      if (!chunk.ok() || !chunk->has_value()) break;
      sum += sha.digest((*chunk)->bytes.data(), (*chunk)->bytes.size());
    }
    return sum;
  });

  if (argc == 3) {
    const char* path = argv[2];
    std::size_t file_bytes = 0;
    // The clock starts before the open and stops after the close, so both count towards the file's
    // rate.
    const auto start = Clock::now();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "bench-chunker: cannot open %s: %s\n", path, std::strerror(errno));
      return 1;
    }
    hd::fastcdc::Chunker chunker([fd](std::span<std::uint8_t> buffer) -> hd::Result<std::size_t> {
      // A read may give fewer bytes than asked for; the count is passed on as it is, and 0 means
      // the end of the file.
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got < 0) return hd::errno_error();
      return static_cast<std::size_t>(got);
    });
    std::size_t chunks = 0;
    while (true) {
      hd::Result<std::optional<hd::fastcdc::Chunk>> chunk = chunker.next();
      // Unlike the memory source above, a file can fail midway, so an error is told apart from the
      // end and no rate is printed for a partial read.
      if (!chunk.ok()) {
        std::fprintf(stderr, "bench-chunker: %s: %s\n", path, chunk.error().message().c_str());
        return 1;
      }
      if (!chunk->has_value()) break;
      sha.digest((*chunk)->bytes.data(), (*chunk)->bytes.size());
      file_bytes += (*chunk)->bytes.size();
      ++chunks;
    }
    ::close(fd);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-34s %8.0f MB/s  (%.3f s, %zu chunks)\n", "chunking + SHA-256 (file)",
                file_bytes / seconds / 1e6, seconds, chunks);
  }
  return 0;
}
