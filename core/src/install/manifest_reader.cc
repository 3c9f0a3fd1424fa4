#include "install/manifest_reader.h"

#include <string>
#include <string_view>

#include "json/plain_reader.h"

namespace hd {

// The two values of these records that the plain reader does not know by their type.
bool read_plain(PlainJsonReader& reader, Int128& out) {
  std::string_view digits;
  if (!reader.number_text(digits)) return false;
  Result<Int128> value = parse_int128(digits);
  if (!value.ok()) return false;
  out = *value;
  return true;
}

bool read_plain(PlainJsonReader& reader, SwapKind& out) {
  if (reader.null()) {
    out = SwapKind::Update;
    return true;
  }
  // An unknown kind is for the event reader to refuse.
  std::string_view text;
  if (!reader.string_view_of(text)) return false;
  std::optional<SwapKind> kind = swap_kind_named(text);
  if (kind) out = *kind;
  return kind.has_value();
}

Result<Manifest> read_manifest_json(std::string_view text) {
  return read_plain_or_events<Manifest>(text);
}

Result<InstallIndex> read_install_index_json(std::string_view text) {
  return read_plain_or_events<InstallIndex>(text);
}

Result<Journal> read_journal_json(std::string_view text) {
  return read_plain_or_events<Journal>(text);
}

}  // namespace hd
