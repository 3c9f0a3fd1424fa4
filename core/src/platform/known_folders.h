// The per-user folders the operating system names for applications.
#pragma once

#include <optional>
#include <string>

namespace hd {

// The folder for the current user's application data that stays on this machine
// (LocalAppData): `$XDG_DATA_HOME` when it is an absolute path, else `$HOME/.local/share`;
// none when neither can be had. Read afresh on every call, through
// `environment_variables()`.
std::optional<std::string> local_app_data_folder();

}  // namespace hd
