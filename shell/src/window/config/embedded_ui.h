// The front end built into this program (generated from ui/dist at build time).
#pragma once

#include <string_view>

#include "config/asset_table.h"

namespace hd::window {

AssetTable embedded_asset_table();
// The configured policy, before completion.
std::string_view embedded_security_policy();

}  // namespace hd::window
