// Small file operations shared by the core's state files and the install engine.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

// Makes `bytes` the whole content of `path` so that a reader never sees it half written:
// writes a temporary file beside it (the last extension replaced by "tmp" and the
// process id), forces it to disk, renames it over the target and forces the folder.
// Errors: "create {}" (parent folder), "write {}" (temporary file), "replace {}"
// (target), each over the system's error.
Status write_file_atomic(const Path& path, std::string_view bytes);
// The same for content that `write` appends to the temporary file in pieces, so that a
// large text need not be held whole.
Status write_file_atomic(const Path& path, const std::function<Status(WritableFile&)>& write);

// The two halves of `write_file_atomic`, for a caller that writes the content while other
// work runs and puts it in place later: the temporary file made, written and forced to
// disk (its path returned; "create {}", "write {}")...
Result<Path> write_atomic_temp(const Path& path, const std::function<Status(WritableFile&)>& write);
// ...and renamed over `path`, the folder forced ("replace {}").
Status replace_with_temp(const Path& temp, const Path& path);

// The temporary file name `write_file_atomic` uses for `path` in process `pid`.
Path atomic_temp_path(const Path& path, int pid);

// Joins a '/'-separated relative path onto `folder`, piece by piece; empty pieces add at
// most one separator. Callers pass paths that obey the manifest path rules.
Path join_relative(const Path& folder, std::string_view relative);

// The digest text of a file's content, read in 1 MiB blocks. Fails with the system's error.
Result<std::string> sha256_file(const Path& path);

// Rebuilds `new_path` from the file at `old_path` and a zstd patch made against it (the old
// file as raw reference prefix, windows up to 2^31 bytes). Fails with the system's error,
// zstd's name for a decoding error, or "incomplete frame". Leaves a partial file on failure.
Status apply_patch(const Path& old_path, std::string_view patch, const Path& new_path);

}  // namespace hd
