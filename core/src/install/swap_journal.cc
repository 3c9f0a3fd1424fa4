/*
 * Turns a swap journal into JSON text and its kind to and from the stored form. One template
 * writes the text both to a string and to a file, so the two forms can't drift apart. Saving takes
 * two steps: the text goes into a temporary file, which then replaces swap-journal.json.
 */
#include "install/swap_journal.h"

#include <string>
#include <type_traits>
#include <vector>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "install/install_layout.h"
#include "install/record_text.h"
#include "json/json_node.h"

namespace hd {

using record_text::append_index_json;
using record_text::FileOut;

namespace {

template <typename Out>
void append_journal_json(Out& out, const Journal& journal, const Manifest* manifest = nullptr) {
  record_text::append_json(out, journal, [&](Out& into, auto member) {
    // The callback sees members of several types, and pointers to members of unrelated types don't
    // compare, so the type is tested at compile time first. True means the index was written here;
    // false leaves the member to the record writer.
    if constexpr (std::is_same_v<decltype(member), decltype(&Journal::index)>) {
      if (member == &Journal::index) {
        append_index_json(into, journal.index, manifest);
        return true;
      }
    }
    return false;
  });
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

// Update is not tried: its text is empty, so an empty `text` would otherwise name it.
std::optional<SwapKind> swap_kind_named(std::string_view text) {
  for (SwapKind kind : {SwapKind::Repair, SwapKind::Rollback}) {
    if (text == swap_kind_text(kind)) return kind;
  }
  return std::nullopt;
}

nlohmann::ordered_json write_json(SwapKind kind) {
  if (kind == SwapKind::Update) return nullptr;
  return std::string(swap_kind_text(kind));
}

Status read_json(const JsonNode& node, SwapKind& out) {
  if (node.is_null()) {
    out = SwapKind::Update;
    return {};
  }
  std::string text;
  RETURN_IF_ERROR(read_value(node, text));
  std::optional<SwapKind> kind = swap_kind_named(text);
  // The text comes from the file, so its control characters are escaped before they enter a
  // message. `out` is still untouched here.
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
