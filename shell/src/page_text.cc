/*
 * Repairs text by recursion: strings are rewritten only when ill-formed, arrays and objects are
 * walked, and other values stay untouched.
 */
#include "page_text.h"

#include "encoding/unicode.h"

namespace hd::shell {

std::string path_for_page(const Path& path) { return to_valid_utf8(path.native()); }

void make_page_json(nlohmann::ordered_json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (!is_valid_utf8(text)) text = to_valid_utf8(text);
  } else if (value.is_array()) {
    for (auto& item : value) make_page_json(item);
  } else if (value.is_object()) {
    bool keys_valid = true;
    for (auto& item : value.items()) {
      keys_valid = keys_valid && is_valid_utf8(item.key());
      make_page_json(item.value());
    }
    // Keys can't be changed in place, so the object is rebuilt in order; keys that become equal
    // share one entry with the later value.
    if (!keys_valid) {
      nlohmann::ordered_json rebuilt = nlohmann::ordered_json::object();
      for (auto& item : value.items()) rebuilt[to_valid_utf8(item.key())] = std::move(item.value());
      value = std::move(rebuilt);
    }
  }
}

}  // namespace hd::shell
