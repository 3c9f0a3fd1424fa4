// Everything the page receives is JSON, and JSON text is UTF-8; folder names on Linux are
// bytes. These make such text valid (each ill-formed sequence as U+FFFD) so one odd folder
// name cannot break an answer or an event.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/file_system.h"

namespace hd::shell {

// A folder as text for the page.
std::string path_for_page(const Path& path);

// Every text and key inside `value` made valid UTF-8, in place.
void make_page_json(nlohmann::ordered_json& value);

}  // namespace hd::shell
