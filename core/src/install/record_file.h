// The index and the journal read back from their files: a small one whole, by the
// fast reader; a large one in pieces straight into its records, so that neither its
// text nor a tree of it is held beside them.
#pragma once

#include "errors/result.h"
#include "install/install_index.h"
#include "install/swap_journal.h"
#include "platform/file_system.h"

namespace hd {

// The index or journal in the file `path`, read as `read_install_index_json` and
// `read_journal_json` read their text, with the same result or refusal. A large one is
// read in pieces straight into its records, never held whole as text or as a tree.
// Errors: "{path} is larger than {n} bytes" past `kMaxLauncherRecordBytes`, the system's
// error, a reading error.
Result<InstallIndex> read_install_index_file(const Path& path);
Result<Journal> read_journal_file(const Path& path);

// The reader in pieces itself, over the whole of `file` whatever its size: what the two
// above use for a large file.
Result<InstallIndex> read_install_index_in_pieces(ReadableFile& file);
Result<Journal> read_journal_in_pieces(ReadableFile& file);

}  // namespace hd
