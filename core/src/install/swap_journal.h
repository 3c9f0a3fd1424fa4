// The swap journal (swap-journal.json): an exchange of an install folder's files,
// written down before it starts, so that the next run finishes it after any cut. Byte
// layout: docs/formats/swap-journal.md.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "errors/result.h"
#include "install/install_index.h"
#include "install/manifest.h"
#include "json/record.h"
#include "platform/file_system.h"

namespace hd {

// What a journal's swap is for. Stored as the journal's `kind`: absent (or null) for an
// update, "repair" or "rollback"; any other text refuses the journal.
enum class SwapKind { Update, Repair, Rollback };

struct Journal {
  std::string build;
  std::vector<std::string> replace;  // manifest paths whose new content waits in staging
  std::vector<std::string> remove;   // paths of the installed build the new one drops
  InstallIndex index;                // saved once every file is in place
  // An update moves the files it replaces into the previous folder. A repair of the
  // installed build discards them and leaves the previous folder alone. A rollback takes
  // its new files from the previous folder, discards the newer build's and then removes
  // the previous folder and its kept index.
  SwapKind kind = SwapKind::Update;
  bool operator==(const Journal&) const = default;
};

// The stored text of a repair's or a rollback's kind; an update stores none.
std::string_view swap_kind_text(SwapKind kind);
// The kind stored as `text`, or nothing for a text that names no kind (an update's too).
std::optional<SwapKind> swap_kind_named(std::string_view text);
// `kind` as the record reader sees it: null for an update, else a known kind's text.
// Error: "unknown kind of swap journal: {text}".
Status read_json(const JsonNode& node, SwapKind& out);
// Null for an update, else the kind's text.
nlohmann::ordered_json write_json(SwapKind kind);

// Compact JSON in the file's key order, the journal's index written as the index is.
std::string journal_json(const Journal& journal);

// Writes swap-journal.json through `write_file_atomic`; its error is returned unchanged.
// `manifest` as for `save_install_index`.
Status save_swap_journal(const Path& install_dir, const Journal& journal,
                         const Manifest* manifest = nullptr);
// Its first half: the text written and flushed beside swap-journal.json, where no
// recovery takes it for the journal (its path returned); `replace_with_temp` names it.
Result<Path> write_swap_journal_temp(const Path& install_dir, const Journal& journal,
                                     const Manifest* manifest = nullptr);

template <>
struct RecordTraits<Journal> {
  static constexpr const char* name = "Journal";
  static constexpr auto fields =
      std::tuple{field("build", &Journal::build), field("replace", &Journal::replace),
                 field("remove", &Journal::remove), field("index", &Journal::index),
                 // Left out for an update, so that its journal reads as before.
                 field("kind", &Journal::kind, Presence::Unwritten)};
  static constexpr std::size_t min_positions = 4;
};

}  // namespace hd
