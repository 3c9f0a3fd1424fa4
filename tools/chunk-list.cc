// chunk-list FILE: prints the content-defined chunks of FILE, one line each:
// offset, length and SHA-256 of the chunk's bytes (decimal, decimal, lowercase hex).
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "encoding/hex.h"
#include "install/fastcdc.h"

namespace {

// Lets unique_ptr release the context on every return from list_chunks, early failures included.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// The returned source borrows fd: it must stay open while the chunker reads, and closing it is
// left to main. A result of 0 is how read reports the end of the file.
hd::fastcdc::ByteSource fd_source(int fd) {
  return [fd](std::span<std::uint8_t> buffer) -> hd::Result<std::size_t> {
    ssize_t got;
    do {
      // A signal can interrupt read before any byte arrives; that is no failure, so the call is
      // repeated.
      got = ::read(fd, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return hd::errno_error();
    return static_cast<std::size_t>(got);
  };
}

int list_chunks(const char* path, int fd) {
  // Fetched once and reused, so the loop does not look the algorithm up again for each chunk.
  std::unique_ptr<EVP_MD, MdFree> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!sha256 || !ctx) {
    std::fprintf(stderr, "chunk-list: SHA-256 is not available\n");
    return 1;
  }
  hd::fastcdc::Chunker chunker(fd_source(fd));
  while (true) {
    hd::Result<std::optional<hd::fastcdc::Chunk>> chunk = chunker.next();
    if (!chunk.ok()) {
      std::fprintf(stderr, "chunk-list: %s: %s\n", path, chunk.error().message().c_str());
      return 1;
    }
    if (!chunk->has_value()) break;
    const hd::fastcdc::Chunk& c = **chunk;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    // Initialising again resets the one shared context, so each digest covers a single chunk and
    // nothing from the chunk before it.
    if (EVP_DigestInit_ex(ctx.get(), sha256.get(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), c.bytes.data(), c.bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &digest_size) != 1) {
      std::fprintf(stderr, "chunk-list: SHA-256 failed\n");
      return 1;
    }
    std::string hex =
        hd::hex_text(std::string_view(reinterpret_cast<const char*>(digest), digest_size));
    std::printf("%llu %zu %s\n", static_cast<unsigned long long>(c.offset), c.bytes.size(),
                hex.c_str());
  }
  // printf only fills a buffer, so a full disk may not show until the flush; ferror also catches a
  // write that failed earlier in the loop.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "chunk-list: writing the list failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage exits with 2, failures while opening, reading or hashing with 1.
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: chunk-list FILE\n");
    return 2;
  }
  const char* path = argv[1];
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "chunk-list: cannot open %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  const int status = list_chunks(path, fd);
  ::close(fd);
  return status;
}
