#include "install/manifest.h"
#include "install/manifest_reader.h"

#include "encoding/unicode.h"
#include "install/install_layout.h"

namespace hd {

namespace {

// The first piece that names something: empty and "." pieces name nothing.
std::string_view first_named_piece(std::string_view path) {
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    if (!piece.empty() && piece != ".") return piece;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return {};
}

}  // namespace

bool is_safe_manifest_path(std::string_view path) {
  // A NUL ends the name at the system call, so the entry would land on another file; the
  // launcher's own folder holds the index and journal that a game file must not replace.
  return path.find("..") == std::string_view::npos && !path.starts_with('/') &&
         path.find('\\') == std::string_view::npos && path.find(':') == std::string_view::npos &&
         path.find('\0') == std::string_view::npos && first_named_piece(path) != kLauncherDirName;
}

std::string canonical_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view piece = path.substr(start, slash - start);
    if (!piece.empty() && piece != ".") {
      if (!out.empty()) out += '/';
      out.append(piece);
    }
    start = slash + 1;
  }
  return out;
}

Status check_manifest(const Manifest& manifest, std::string_view format_prefix) {
  if (manifest.format != std::string(format_prefix) + "-manifest" || manifest.v != 1) {
    return Error("unsupported manifest " + manifest.format + " v" + std::to_string(manifest.v));
  }
  for (const ManifestFile& file : manifest.files) {
    if (!is_safe_manifest_path(file.path)) {
      return Error("unsafe path in manifest: " + escape_control_characters(file.path));
    }
    // Checked addition: sizes that wrap around must not add up by accident.
    std::uint64_t total = 0;
    bool overflow = false;
    for (const ChunkRef& chunk : file.chunks) {
      overflow = overflow || __builtin_add_overflow(total, chunk.size, &total);
    }
    if (overflow || total != file.size) {
      return Error("chunks of " + escape_control_characters(file.path) +
                   " do not add up to its size");
    }
  }
  return {};
}

Result<Manifest> verify_manifest(Envelope envelope, std::string_view format_prefix,
                                 std::string_view release_public_key) {
  ASSIGN_OR_RETURN(
      std::string payload,
      open_envelope(envelope, std::string(format_prefix) + "-signed-manifest", release_public_key));
  // A large build's manifest runs to tens of megabytes: its encoded form goes before the
  // records are read.
  std::string().swap(envelope.payload);
  ASSIGN_OR_RETURN(Manifest manifest, read_manifest_json(payload).with_context("payload JSON"));
  RETURN_IF_ERROR(check_manifest(manifest, format_prefix));
  return manifest;
}

}  // namespace hd
