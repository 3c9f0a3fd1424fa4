/*
 * Finds the embedded file for a path and, for a page, fills its nonces and completes the policy to
 * match.
 */
#include "config/app_response.h"

#include "config/security_policy.h"

namespace hd::window {

Result<std::optional<AppResponse>> respond_to_app_request(const AssetTable& table,
                                                          std::string_view policy,
                                                          std::string_view path) {
  std::optional<ServedFile> served = serve_path(table, path);
  if (!served) return std::optional<AppResponse>();
  AppResponse response;
  response.content_type = content_type_of(served->key);
  if (served->key.ends_with(".html")) {
    // Filling comes before the policy, which must name the very nonces now in the body; a failure
    // here ends the request with an error.
    ASSIGN_OR_RETURN(PageNonces nonces, fill_nonce_placeholders(served->body));
    response.policy = complete_policy(policy, table.script_hashes(served->key), nonces);
  }
  response.key = std::move(served->key);
  response.body = std::move(served->body);
  return std::optional<AppResponse>(std::move(response));
}

}  // namespace hd::window
