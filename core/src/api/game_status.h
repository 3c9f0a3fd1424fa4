// The account's status for one game and the studio's latest news: the records of the two
// read-only API calls behind the game page and the console tool's status output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/api_client.h"
#include "errors/result.h"
#include "json/record.h"

namespace hd {

struct StatusAccount {
  std::string id;
  std::string email;
  std::optional<std::string> displayName;
  bool verified = false;
};

// The reply of GET "/launcher/games/{}/status". Called `Status` in messages; the C++
// name `Status` is taken by `Result<void>`.
struct GameStatus {
  StatusAccount account;
  std::string grade;
  std::vector<std::string> channels;
  std::optional<std::int64_t> expiresAt;
};

struct NewsPost {
  std::string id;
  std::string slug;
  std::string title;
  std::optional<std::string> summary;
  std::int64_t publish_at = 0;
};

// The reply of GET "/content/posts?kind=news&limit=5".
struct NewsReply {
  std::vector<NewsPost> posts;
};

// The game's status for the signed-in account; the game id is inserted unchanged. Every
// failure is the request's `ApiError` (a 401 included: dropping the sign-in is the
// caller's decision).
Result<GameStatus> fetch_game_status(const ApiClient& client, std::string_view game_id);

// The latest news posts, in the server's order.
Result<std::vector<NewsPost>> fetch_news(const ApiClient& client);

template <>
struct RecordTraits<StatusAccount> {
  static constexpr const char* name = "StatusAccount";
  static constexpr auto fields =
      std::tuple{field("id", &StatusAccount::id), field("email", &StatusAccount::email),
                 field("displayName", &StatusAccount::displayName),
                 field("verified", &StatusAccount::verified)};
};

template <>
struct RecordTraits<GameStatus> {
  static constexpr const char* name = "Status";
  static constexpr auto fields = std::tuple{
      field("account", &GameStatus::account), field("grade", &GameStatus::grade),
      field("channels", &GameStatus::channels), field("expiresAt", &GameStatus::expiresAt)};
};

template <>
struct RecordTraits<NewsPost> {
  static constexpr const char* name = "NewsPost";
  static constexpr auto fields = std::tuple{
      field("id", &NewsPost::id), field("slug", &NewsPost::slug), field("title", &NewsPost::title),
      field("summary", &NewsPost::summary), field("publish_at", &NewsPost::publish_at)};
};

template <>
struct RecordTraits<NewsReply> {
  static constexpr const char* name = "NewsReply";
  static constexpr auto fields = std::tuple{field("posts", &NewsReply::posts)};
};

}  // namespace hd
