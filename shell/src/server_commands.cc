// server_status and news: read-only API calls for the game page, each holding `core` for
// its request so the token it carries and the one it may drop are the same.
#include <mutex>
#include <string>
#include <vector>

#include "api/game_status.h"
#include "api/token_store.h"
#include "commands.h"

namespace hd::shell {
namespace {

constexpr const char* kNewsPath = "/content/posts?kind=news&limit=5";

// The posts of a news reply; anything but an object whose "posts" is an array of posts
// that all fit reads as no news at all.
std::vector<NewsPost> news_posts(const JsonNode& reply) {
  if (!reply.is_object()) return {};
  for (const JsonNode::Member& member : reply.members()) {
    if (member.first != "posts") continue;
    if (!member.second.is_array()) return {};
    std::vector<NewsPost> posts;
    if (!read_value(member.second, posts).ok()) return {};
    return posts;
  }
  return {};
}

}  // namespace

Answer server_status_command(ShellContext& context, const std::string& game_id) {
  AppState& state = *context.state;
  Result<Game> game = copy_game(state, game_id);
  if (!game.ok()) return Answer::refuse(command_error(game.error()));

  auto core = state.core();
  Result<GameStatus> status = fetch_game_status(core->app.api, game->id);
  if (!status.ok()) {
    const ApiError* api = status.error().find<ApiError>();
    if (api != nullptr && api->variant == ApiError::Variant::Api && api->status == 401) {
      (void)set_token(core->app.api, core->app.environment(), std::nullopt);
    }
    return Answer::refuse(command_error(status.error()));
  }
  return Answer::of(write_value(*status));
}

Answer news_command(ShellContext& context) {
  AppState& state = *context.state;
  auto core = state.core();
  // A 401 here leaves the token alone: news does not need a sign-in.
  Result<JsonNode> reply = api_request_value(core->app.api, HttpMethod::Get, kNewsPath);
  if (!reply.ok()) return Answer::refuse(command_error(reply.error()));
  return Answer::of(write_value(news_posts(*reply)));
}

}  // namespace hd::shell
