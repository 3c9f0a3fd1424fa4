/*
 * Checks how the status, account and news records are read from JSON and written back, and how the
 * two fetch functions use them. The record tests go through read_reply and need no network; the
 * last test sends real requests to a loopback server. Error messages are compared in full, so a
 * change to the reader's wording shows up here.
 */
#include "api/game_status.h"

#include <gtest/gtest.h>

#include "support/loopback_server.h"

namespace hd {
namespace {

using testing::LoopbackServer;

// Reads `text` as a reply body is read: a free value first, then the record.
template <class T>
Result<T> read_reply(std::string_view text) {
  // Both macros leave the function with the error they meet, so the caller gets either the
  // parser's message or the record reader's, and not a half-filled record.
  ASSIGN_OR_RETURN(JsonNode node, parse_json(text));
  T out{};
  RETURN_IF_ERROR(read_value(as_free_value(std::move(node)), out));
  return out;
}

// A complete account, for tests in which the account itself is not in question.
constexpr const char* kAccount = R"({"id":"a1","email":"e@x","displayName":"Ada","verified":true})";

// `rest` is pasted in just before the closing brace, so it must be empty or start with a comma, as
// in ,"expiresAt":-5. It may repeat an earlier key to override it.
std::string status_with(const std::string& account, const std::string& rest) {
  return R"({"account":)" + account + R"(,"grade":"gold","channels":["main","beta"])" + rest + "}";
}

TEST(GameStatusRecord, ReadsAndWritesTheFieldsInTableOrder) {
  // An explicit null for displayName reads as no value, a negative time is accepted, and the
  // fields "unknown" and "other" are skipped.
  Result<GameStatus> status = read_reply<GameStatus>(
      status_with(R"({"id":"a1","email":"e@x","displayName":null,"verified":false,"unknown":1})",
                  R"(,"expiresAt":-5,"other":true)"));
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_EQ(status->account.displayName, std::nullopt);
  EXPECT_EQ(status->expiresAt, -5);
  EXPECT_EQ(status->channels, (std::vector<std::string>{"main", "beta"}));
  // Fields come out in the record's order whatever the input's order was. An optional field
  // without a value is written as null rather than left out, and the skipped fields are gone.
  EXPECT_EQ(write_json_text(*status, JsonStyle::Compact),
            R"({"account":{"id":"a1","email":"e@x","displayName":null,"verified":false},)"
            R"("grade":"gold","channels":["main","beta"],"expiresAt":-5})");

  Result<GameStatus> without = read_reply<GameStatus>(status_with(kAccount, ""));
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(write_value(*without)["expiresAt"], nullptr);
}

TEST(GameStatusRecord, RefusesWhatDoesNotFit) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Each message names what was found and what was expected. 1.5 is refused rather than rounded,
  // and "true" in quotes is not taken for a boolean. A null grade is refused although a null
  // displayName is accepted, since grade is not optional.
  const Case cases[] = {
      {"fractional time", status_with(kAccount, R"(,"expiresAt":1.5)"),
       "invalid type: floating point `1.5`, expected i64"},
      {"verified as text", status_with(R"({"id":"a","email":"e","verified":"true"})", ""),
       "invalid type: string \"true\", expected a boolean"},
      {"account without email", status_with(R"({"id":"a","verified":true})", ""),
       "missing field `email`"},
      {"channel not a string",
       R"({"account":)" + std::string(kAccount) + R"(,"grade":"g","channels":[1]})",
       "invalid type: integer `1`, expected a string"},
      {"grade null", R"({"account":)" + std::string(kAccount) + R"(,"grade":null,"channels":[]})",
       "invalid type: null, expected a string"},
      {"not an object", R"("status")", "invalid type: string \"status\", expected struct Status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<GameStatus> status = read_reply<GameStatus>(c.text);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), c.message);
  }
}

TEST(StatusAccountRecord, MayBeGivenAsAnArrayOfItsFourValues) {
  // In array form values are matched by position: id, email, displayName, verified. The null in
  // third place is therefore the display name.
  Result<StatusAccount> account = read_reply<StatusAccount>(R"(["a1","e@x",null,true])");
  ASSERT_TRUE(account.ok()) << account.error().chain();
  EXPECT_EQ(account->id, "a1");
  EXPECT_EQ(account->displayName, std::nullopt);
  EXPECT_TRUE(account->verified);

  // A missing last value is not filled in with a default; the array is refused for its length.
  Result<StatusAccount> short_form = read_reply<StatusAccount>(R"(["a1","e@x",null])");
  ASSERT_FALSE(short_form.ok());
  EXPECT_EQ(short_form.error().message(),
            "invalid length 3, expected struct StatusAccount with 4 elements");
}

TEST(NewsPostRecord, ReadsItsFieldsAndRefusesAMissingTitle) {
  // Without "summary" the post still reads, as that field is optional.
  Result<NewsPost> post =
      read_reply<NewsPost>(R"({"id":"p1","slug":"hello","title":"Hello","publish_at":-10,"x":1})");
  ASSERT_TRUE(post.ok()) << post.error().chain();
  EXPECT_EQ(post->summary, std::nullopt);
  EXPECT_EQ(post->publish_at, -10);
  EXPECT_EQ(write_json_text(*post, JsonStyle::Compact),
            R"({"id":"p1","slug":"hello","title":"Hello","summary":null,"publish_at":-10})");

  Result<NewsPost> array = read_reply<NewsPost>(R"(["p1","hello","Hello","Sum",7])");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->summary, "Sum");

  // Title has no such leeway, so leaving it out is an error.
  Result<NewsPost> untitled = read_reply<NewsPost>(R"({"id":"p1","slug":"s","publish_at":1})");
  ASSERT_FALSE(untitled.ok());
  EXPECT_EQ(untitled.error().message(), "missing field `title`");
}

TEST(GameStatusRequests, FetchTheStatusAndTheNewsFromTheApi) {
  LoopbackServer server;
  // The game id captured from the path is sent back as a second "grade" after the "gold" that
  // status_with writes. The last value of a repeated key counts, so reading "starfall" below shows
  // that the id went out in the path.
  server.route("GET", "/v1/launcher/games/([^/]+)/status", [](const testing::ServerRequest& r) {
    return testing::ServerReply(200, status_with(kAccount, R"(,"grade":")" + r.captures[0] + "\""));
  });
  // One post is an object and the other an array, so both forms must work inside a list too.
  server.reply("GET", "/v1/content/posts",
               {200, R"({"posts":[{"id":"2","slug":"b","title":"B","publish_at":2},)"
                     R"(["1","a","A",null,1]]})"});
  ApiClient client(server.url(), "tok");

  Result<GameStatus> status = fetch_game_status(client, "starfall");
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_EQ(status->grade, "starfall");

  Result<std::vector<NewsPost>> news = fetch_news(client);
  ASSERT_TRUE(news.ok()) << news.error().chain();
  ASSERT_EQ(news->size(), 2u);
  EXPECT_EQ((*news)[0].id, "2");
  EXPECT_EQ((*news)[1].title, "A");

  // The log is in order of arrival, which lets the two fetches be told apart by index.
  std::vector<testing::ServerRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/launcher/games/starfall/status");
  EXPECT_EQ(requests[1].target, "/v1/content/posts?kind=news&limit=5");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");

  // A reply without "posts" must be an error and not pass for an empty list of news.
  server.reply("GET", "/v1/content/posts", {200, R"({"items":[]})"});
  Result<std::vector<NewsPost>> odd = fetch_news(client);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().find<ApiError>()->text, "unexpected reply: missing field `posts`");

  // The pattern registered at the start matches this path as well; the test counts on the later
  // registration being the one that answers.
  server.reply("GET", "/v1/launcher/games/starfall/status",
               {401, R"({"error":{"code":"expired","message":"Gone."}})"});
  Result<GameStatus> refused = fetch_game_status(client, "starfall");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().find<ApiError>()->status, 401);
}

}  // namespace
}  // namespace hd
