// The files an update's swap moved into the previous folder from a folder that a link of
// the install folder names (a game that moved its data elsewhere), with the folder each
// left: previous-outside.json. The uninstall puts back only these, and only into that
// same folder. Byte layout: docs/formats/install-index.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "errors/result.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"

namespace hd {

struct OutsideMove {
  std::string path;  // its manifest path, below the link
  // The folder it was moved out of, as reached through the link then.
  FileIdentity folder;
  bool operator==(const OutsideMove&) const = default;
};

// The moves recorded for the previous folder. A missing, unreadable or malformed record
// gives none, and an entry lacking a key or breaking the manifest path rule is passed
// over: what is not recorded is never put back. Keys it does not know are ignored.
std::vector<OutsideMove> load_outside_moves(const Path& install_dir);

// Adds `moves` to those recorded (one per path, the newest counting), through
// `write_file_atomic`, whose error is returned. Written before the files move, so that no
// cut leaves a file moved out and not recorded.
Status record_outside_moves(const Path& install_dir, const std::vector<OutsideMove>& moves);

}  // namespace hd
