/*
 * Writes files atomically, joins paths, hashes files and applies zstd patches, all through the
 * shared `file_system()`. An atomic write goes through two steps, `write_atomic_temp` and then
 * `replace_with_temp`, and the target is untouched until the rename in the second. Failures travel
 * up as `Result` errors, and the atomic steps add the path they were working on.
 */
#include "files/file_utils.h"

#include <zstd.h>

#include <memory>
#include <new>
#include <vector>

#include "encoding/unicode.h"
#include "files/sha256.h"

namespace hd {
namespace {

// Paths go into error messages, so control characters in a file name are escaped first.
std::string escaped_path(const Path& path) { return escape_control_characters(path.string()); }

}  // namespace

// For process 42, "state.json" becomes "state.tmp42" in the same folder. Targets differing only in
// their last extension share that name within a process, so they must not be written at the same
// time.
Path atomic_temp_path(const Path& path, int pid) {
  Path temp = path;
  temp.replace_extension("tmp" + std::to_string(pid));
  return temp;
}

Status write_file_atomic(const Path& path, std::string_view bytes) {
  return write_file_atomic(path, [bytes](WritableFile& file) { return file.append(bytes); });
}

Status write_file_atomic(const Path& path, const std::function<Status(WritableFile&)>& write) {
  // A failed write returns here, before the rename, so `path` keeps its old content.
  ASSIGN_OR_RETURN(Path temp, write_atomic_temp(path, write));
  return replace_with_temp(temp, path);
}

Result<Path> write_atomic_temp(const Path& path,
                               const std::function<Status(WritableFile&)>& write) {
  FileSystem& fs = file_system();
  Path parent = path.parent_path();
  // A bare file name has an empty parent, and there is no folder to create.
  if (!parent.empty()) {
    RETURN_IF_ERROR(fs.create_directories(parent).with_context("create " + escaped_path(parent)));
  }
  Path temp = atomic_temp_path(path, current_process_id());
  // Grouped in a lambda so that a failure to open, write, sync or close gets the same "write"
  // context below.
  auto write_temp = [&]() -> Status {
    ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> file, fs.open_write(temp));
    RETURN_IF_ERROR(write(*file));
    // Without this a power cut after the rename can leave an empty file in its place.
    RETURN_IF_ERROR(file->sync());
    return file->close();
  };
  RETURN_IF_ERROR(write_temp().with_context("write " + escaped_path(temp)));
  return temp;
}

Status replace_with_temp(const Path& temp, const Path& path) {
  FileSystem& fs = file_system();
  RETURN_IF_ERROR(fs.rename(temp, path).with_context("replace " + escaped_path(path)));
  // Makes the rename itself durable (a failure is ignored: see `sync_directory`).
  Path parent = path.parent_path();
  (void)fs.sync_directory(parent.empty() ? Path(".") : parent);
  return {};
}

Path join_relative(const Path& folder, std::string_view relative) {
  std::string joined = folder.string();
  std::size_t start = 0;
  while (true) {
    std::size_t slash = relative.find('/', start);
    std::string_view piece = relative.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A separator is added only when the text does not end in one: "/games" with "a//b" grows to
    // "/games/a", then "/games/a/" for the empty piece, then "/games/a/b".
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined.append(piece);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return Path(joined);
}

Result<std::string> sha256_file(const Path& path) {
  ASSIGN_OR_RETURN(std::unique_ptr<ReadableFile> file, file_system().open_read(path));
  // The non-throwing `new` turns a failed allocation into an `Error` instead of an exception.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[1 << 20]);
  if (!buffer) return Error("out of memory");
  Sha256 hash;
  while (true) {
    ASSIGN_OR_RETURN(std::size_t got, file->read(buffer.get(), 1 << 20));
    if (got == 0) break;
    hash.update(buffer.get(), got);
  }
  return digest_hex(hash.finish());
}

Status apply_patch(const Path& old_path, std::string_view patch, const Path& new_path) {
  FileSystem& fs = file_system();
  // Must outlive the decoding below: zstd refers to the prefix in place and does not copy it. The
  // old file is therefore held in memory whole.
  std::string old_content;
  try {
    ASSIGN_OR_RETURN(old_content, read_file(old_path));
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  }
  Path parent = new_path.parent_path();
  if (!parent.empty()) RETURN_IF_ERROR(fs.create_directories(parent));

  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return Error("Allocation error : not enough memory");
  // zstd refuses windows above 2^27 bytes by default, which a patch against a large old file can
  // exceed.
  size_t rc = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, 31);
  if (ZSTD_isError(rc)) return Error(ZSTD_getErrorName(rc));
  // A prefix serves one frame only, so this must come after the context is made and before the
  // first decompress call.
  rc = ZSTD_DCtx_refPrefix(context.get(), old_content.data(), old_content.size());
  if (ZSTD_isError(rc)) return Error(ZSTD_getErrorName(rc));

  ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> out, fs.open_write(new_path));
  constexpr std::size_t kBlock = 8192;
  char buffer[kBlock];
  ZSTD_inBuffer input{patch.data(), patch.size(), 0};
  // zstd's hint: 0 once a frame is complete and flushed.
  size_t hint = 1;
  bool output_full = false;
  // zstd may take in all the input while decoded bytes still wait inside it. If the last input
  // yields 20000 bytes, the calls give 8192, 8192 and 3616; the full buffers keep the loop going
  // after the input is used up.
  while (input.pos < input.size || (output_full && hint != 0)) {
    if (hint == 0) {
      // Another frame follows a complete one: same parameters, no prefix.
      ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_only);
    }
    ZSTD_outBuffer output{buffer, kBlock, 0};
    hint = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(hint)) return Error(ZSTD_getErrorName(hint));
    if (output.pos > 0) RETURN_IF_ERROR(out->append({buffer, output.pos}));
    output_full = output.pos == kBlock;
  }
  RETURN_IF_ERROR(out->close());
  // A patch cut short leaves a non-zero hint, as zstd still expects input. An empty patch never
  // enters the loop.
  if (patch.empty() || hint != 0) return Error("incomplete frame");
  return {};
}

}  // namespace hd
