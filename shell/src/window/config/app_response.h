// What one request of the app's own origin is answered with: the embedded file the path
// names (by the table's look-up order), its content type, and for a page the security
// policy it is sent under, completed with that page's script hashes and with the nonces
// its placeholders were just filled with. Plain data with no GTK; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/asset_table.h"
#include "errors/result.h"

namespace hd::window {

struct AppResponse {
  std::string key;
  std::string body;
  std::string_view content_type;
  std::optional<std::string> policy;  // pages (".html") only
};

// None when the table holds no file for the path (a table without a good page); an error
// only when the nonces could not be made.
Result<std::optional<AppResponse>> respond_to_app_request(const AssetTable& table,
                                                          std::string_view policy,
                                                          std::string_view path);

}  // namespace hd::window
