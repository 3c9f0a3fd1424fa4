/*
 * Reads typed arguments out of a call's JSON, giving none for a key that is absent, of another
 * type or, in the narrower readers, outside the accepted values. Each reader looks its key up
 * afresh and keeps no state. Text is not parsed into numbers, so "5" is no integer. The narrower
 * readers build on the plain ones and add only their own test.
 */
#include "bridge/framework/handlers.h"

#include <limits>

namespace hd::window {

std::optional<std::string> string_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> nonempty_string_arg(const nlohmann::json& args, const char* key) {
  std::optional<std::string> text = string_arg(args, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<std::vector<std::string>> strings_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> strings;
  for (const nlohmann::json& item : *it) {
    // One item of another type refuses the whole list; an empty array gives an empty list, not
    // none.
    if (!item.is_string()) return std::nullopt;
    strings.push_back(item.get<std::string>());
  }
  return strings;
}

std::optional<std::uint32_t> u32_arg(const nlohmann::json& args, const char* key) {
  std::optional<std::int64_t> value = integer_arg(args, key);
  // Compared in 64 bits before the cast: -1 and 4294967296 give none, 4294967295 passes.
  if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::int64_t> integer_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  // A value written as 3.0 is a float to the JSON library and gives none here, while `number_arg`
  // takes both forms.
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<double> number_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<bool> bool_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace hd::window
