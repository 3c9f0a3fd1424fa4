// What the page's two command tables share about a call's argument object: when a key
// counts as not given, and the form of the refusal of a key the command cannot take.
// Each table keeps its own reasons: the shell's commands say whether the key is missing
// or which type it wants; the framework's say one reason for both.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hd::shell {

// True when `key` is absent from `args` or null.
bool absent_arg(const nlohmann::json& args, std::string_view key);

// "invalid args `{key}` for command {command}: {reason}".
std::string argument_refusal(std::string_view command, std::string_view key,
                             std::string_view reason);

// "invalid args for command {command}: expected an object", for arguments that are no
// object at all.
std::string not_an_object_refusal(std::string_view command);

}  // namespace hd::shell
