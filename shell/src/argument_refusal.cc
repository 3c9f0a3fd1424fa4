/*
 * Looks up argument keys without changing the object and builds refusal texts as new strings,
 * keeping no state between calls.
 */
#include "argument_refusal.h"

namespace hd::shell {

bool absent_arg(const nlohmann::json& args, std::string_view key) {
  // On a non-object, `find` gives `end()`, so any key counts as absent.
  auto it = args.find(key);
  return it == args.end() || it->is_null();
}

std::string argument_refusal(std::string_view command, std::string_view key,
                             std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command " + std::string(command) + ": " +
         std::string(reason);
}

std::string not_an_object_refusal(std::string_view command) {
  return "invalid args for command " + std::string(command) + ": expected an object";
}

}  // namespace hd::shell
