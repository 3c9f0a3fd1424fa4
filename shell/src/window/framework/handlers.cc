/*
 * Reads one typed argument out of a call's JSON, giving nullopt both when the key is missing and
 * when its value has another type. A caller that must tell an omitted argument from a mistyped one
 * asks absent_arg first, which also counts null as omitted.
 */
#include "framework/handlers.h"

namespace hd::window {

std::optional<std::string> string_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> integer_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  // 1.0 is stored as a floating number and gives nullopt here, while number_arg takes both 1 and
  // 1.0.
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

bool absent_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it == args.end() || it->is_null();
}

}  // namespace hd::window
