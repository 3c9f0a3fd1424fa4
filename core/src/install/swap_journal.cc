#include "install/swap_journal.h"

#include <string>
#include <vector>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "install/install_layout.h"
#include "install/record_text.h"
#include "json/json_node.h"

namespace hd {

using record_text::append_index_json;
using record_text::append_json_string;
using record_text::FileOut;

namespace {

template <typename Out>
void append_string_list(Out& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, list[i]);
  }
  out += ']';
}

template <typename Out>
void append_journal_json(Out& out, const Journal& journal, const Manifest* manifest = nullptr) {
  out += "{\"build\":";
  append_json_string(out, journal.build);
  out += ",\"replace\":";
  append_string_list(out, journal.replace);
  out += ",\"remove\":";
  append_string_list(out, journal.remove);
  out += ",\"index\":";
  append_index_json(out, journal.index, manifest);
  // Left out for an update, so that its journal reads as before.
  if (journal.kind != SwapKind::Update) {
    out += ",\"kind\":";
    append_json_string(out, std::string(swap_kind_text(journal.kind)));
  }
  out += '}';
}

}  // namespace

std::string_view swap_kind_text(SwapKind kind) {
  switch (kind) {
    case SwapKind::Repair:
      return "repair";
    case SwapKind::Rollback:
      return "rollback";
    case SwapKind::Update:
      break;
  }
  return {};
}

std::optional<SwapKind> swap_kind_named(std::string_view text) {
  for (SwapKind kind : {SwapKind::Repair, SwapKind::Rollback}) {
    if (text == swap_kind_text(kind)) return kind;
  }
  return std::nullopt;
}

Status read_json(const JsonNode& node, SwapKind& out) {
  if (node.is_null()) {
    out = SwapKind::Update;
    return {};
  }
  std::string text;
  RETURN_IF_ERROR(read_value(node, text));
  std::optional<SwapKind> kind = swap_kind_named(text);
  if (!kind) return Error("unknown kind of swap journal: " + escape_control_characters(text));
  out = *kind;
  return {};
}

std::string journal_json(const Journal& journal) {
  std::string out;
  append_journal_json(out, journal);
  return out;
}

Status save_swap_journal(const Path& install_dir, const Journal& journal,
                         const Manifest* manifest) {
  ASSIGN_OR_RETURN(Path temp, write_swap_journal_temp(install_dir, journal, manifest));
  return replace_with_temp(temp, swap_journal_path(install_dir));
}

Result<Path> write_swap_journal_temp(const Path& install_dir, const Journal& journal,
                                     const Manifest* manifest) {
  return write_atomic_temp(swap_journal_path(install_dir), [&](WritableFile& file) {
    FileOut out(file);
    append_journal_json(out, journal, manifest);
    return out.finish();
  });
}

}  // namespace hd
