/*
 * Fetches one game's status and up to five news posts through `api_request`, so a failed request
 * and a reply of the wrong shape both come back as an `ApiError`.
 */
#include "api/game_status.h"

namespace hd {

Result<GameStatus> fetch_game_status(const ApiClient& client, std::string_view game_id) {
  return api_request<GameStatus>(client, HttpMethod::Get,
                                 "/launcher/games/" + std::string(game_id) + "/status");
}

Result<std::vector<NewsPost>> fetch_news(const ApiClient& client) {
  ASSIGN_OR_RETURN(NewsReply reply, api_request<NewsReply>(client, HttpMethod::Get,
                                                           "/content/posts?kind=news&limit=5"));
  return std::move(reply.posts);
}

}  // namespace hd
