// Fast readers of the three large documents of an install: the manifest, the install
// index and the swap journal, which for a build of many files run to tens of megabytes.
//
// Each reads the form this program writes (compact or not, keys in any order) straight
// into the record, without a node tree. Whatever it does not take for certain (an
// escape or a non-ASCII byte in a text, an unknown or repeated key, a record written as
// an array, a number with a fraction, trailing text, any error) sends the text to the
// event record reader (json/record_events.h), so results and error messages are exactly
// those of the record readers' rules.
#pragma once

#include <string_view>

#include "errors/result.h"
#include "install/install_index.h"
#include "install/manifest.h"
#include "install/swap_journal.h"

namespace hd {

Result<Manifest> read_manifest_json(std::string_view text);
Result<InstallIndex> read_install_index_json(std::string_view text);
Result<Journal> read_journal_json(std::string_view text);

}  // namespace hd
