// server_status and news through the dispatcher, against the local studio and against
// reply bodies it is told to give.
#include <mutex>

#include "api/token_store.h"
#include "shell/shell_fixture.h"

namespace hd {
namespace {

constexpr const char* kUnreachable = "Can't reach the servers. Check your internet connection.";
constexpr const char* kSignedOut = "You've been signed out. Please sign in again.";

class ServerCommands : public testing::ShellFixture {
 protected:
  // SignIn has to come before StartShell, because the App is built from what the home and the
  // credential store hold at that moment.
  void SetUp() override {
    ShellFixture::SetUp();
    SignIn();
    StartShell();
    // `copy_game` needs a catalogue.
    Call("refresh");
  }

  // True only if the token is both in the running App and in the credential store, so a sign-out
  // that cleared just one of them also reads as false.
  bool HoldsToken() {
    auto core = State().core();
    return core->app.api.token().has_value() &&
           credentials_.secret(OwnService(), kTokenUser).has_value();
  }

  shell::Answer AskStatus() { return Call("server_status", {{"game", testing::kGame}}); }
};

TEST_F(ServerCommands, StatusAnswersTheServersRecord) {
  shell::Answer answer = AskStatus();
  ASSERT_TRUE(answer.ok) << answer.refusal;
  // The answer is ordered JSON. Converting it to plain json makes the comparison go by content,
  // not by the order of keys.
  EXPECT_EQ(nlohmann::json(answer.value), nlohmann::json::parse(R"({
      "account": {"id": "player-1", "email": "player@studio.test", "displayName": "Test Player",
                  "verified": true},
      "grade": "", "channels": ["live"], "expiresAt": null})"));
}

// The id is looked up before anything is sent. "Hollow" shows that the lookup minds letter case,
// and the traffic count that no status request went out for either id.
TEST_F(ServerCommands, StatusOfAGameOutsideTheLibrarySendsNothing) {
  for (const char* id : {"nope", "Hollow"}) {
    SCOPED_TRACE(id);
    shell::Answer answer = Call("server_status", {{"game", id}});
    EXPECT_EQ(answer.refusal, "That game isn't in your library.");
    EXPECT_EQ(
        studio_->traffic().api_requests("GET /v1/launcher/games/" + std::string(id) + "/status"),
        0u);
  }
}

TEST_F(ServerCommands, StatusReadsItsRecordStrictly) {
  const std::string account =
      R"("account": {"id": "a", "email": "e@x", "displayName": "D", "verified": false})";
  const std::string rest = R"("grade": "gold", "channels": ["live", "beta"])";
  struct Case {
    const char* name;
    std::string body;
    std::string expected;  // the answer as JSON, or empty for the unreachable refusal
  };
  // expiresAt may be missing or null, both answered as null, or an integer that fits signed 64
  // bits: -9223372036854775808 is the lowest and passes, 9223372036854775808 is one past the
  // highest and fails. 2.0 and 1e3 are whole but parse as floating point, so they are refused.
  // displayName may be missing too; a missing grade or a wrong type refuses the whole record.
  // Unknown keys are dropped.
  const Case cases[] = {
      {"every key", "{" + account + "," + rest + R"(, "expiresAt": -9223372036854775808})",
       "{" + account + "," + rest + R"(, "expiresAt": -9223372036854775808})"},
      {"no expiresAt", "{" + account + "," + rest + "}",
       "{" + account + "," + rest + R"(, "expiresAt": null})"},
      {"expiresAt null, unknown keys",
       "{" + account + "," + rest + R"(, "expiresAt": null, "x": 1})",
       "{" + account + "," + rest + R"(, "expiresAt": null})"},
      {"no displayName",
       R"({"account": {"id": "a", "email": "e@x", "verified": true}, )" + rest + "}",
       R"({"account": {"id": "a", "email": "e@x", "displayName": null, "verified": true}, )" +
           rest + R"(, "expiresAt": null})"},
      {"expiresAt 1.5", "{" + account + "," + rest + R"(, "expiresAt": 1.5})", ""},
      {"expiresAt 2.0", "{" + account + "," + rest + R"(, "expiresAt": 2.0})", ""},
      {"expiresAt 1e3", "{" + account + "," + rest + R"(, "expiresAt": 1e3})", ""},
      {"expiresAt as text", "{" + account + "," + rest + R"(, "expiresAt": "5"})", ""},
      {"expiresAt past the range",
       "{" + account + "," + rest + R"(, "expiresAt": 9223372036854775808})", ""},
      {"no grade", "{" + account + R"(, "channels": []})", ""},
      {"verified as text",
       R"({"account": {"id": "a", "email": "e@x", "verified": "yes"}, )" + rest + "}", ""},
      {"a channel that is a number", "{" + account + R"(, "grade": "g", "channels": [1]})", ""},
      {"not JSON", "<html>maintenance</html>", ""},
      {"empty body", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's reply so that it cannot answer this one.
    studio_->clear_faults();
    studio_->add_fault(studio::ApiFault::reply(200, c.body).on("/launcher/games/"));
    shell::Answer answer = AskStatus();
    if (c.expected.empty()) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.refusal, kUnreachable);
    } else {
      ASSERT_TRUE(answer.ok) << answer.refusal;
      EXPECT_EQ(nlohmann::json(answer.value), nlohmann::json::parse(c.expected));
    }
    // A reply that cannot be read says nothing about the sign-in, so the token must survive it.
    EXPECT_TRUE(HoldsToken());
  }
}

TEST_F(ServerCommands, StatusDropsTheSignInOnlyOn401) {
  struct Case {
    const char* name;
    studio::ApiFault fault;
    const char* sentence;
    bool keeps_token;
  };
  // The 401 must stay last: it drops the token, and the cases before it expect one to be held. The
  // 404 passes the server's own message on, while the 500 replaces "Broken." with a general
  // sentence.
  const Case cases[] = {
      {"500", studio::ApiFault::error(500, "server", "Broken."),
       "Something went wrong on our side. Please try again in a minute.", true},
      {"404 with the server's message", studio::ApiFault::error(404, "not_found", "No such game."),
       "No such game.", true},
      {"401", studio::ApiFault::error(401, "unauthorized", "Sign in."), kSignedOut, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    studio_->clear_faults();
    studio_->add_fault(studio::ApiFault(c.fault).on("/launcher/games/"));
    shell::Answer answer = AskStatus();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.refusal, c.sentence);
    EXPECT_EQ(HoldsToken(), c.keeps_token);
  }
  // The view must agree with the token the last case dropped.
  EXPECT_EQ(Call("get_view").value["signedIn"], false);
}

TEST_F(ServerCommands, NewsAnswersThePostsInTheServersOrder) {
  // Ids and times run downwards here, so sorting by either in rising order would show. The second
  // post lacks a summary, which is answered as null, has an unknown key, which is dropped, and a
  // negative time, which is kept.
  studio_->set_news(nlohmann::json::parse(R"([
      {"id": "2", "slug": "patch-2", "title": "Patch 2", "summary": "Fixes", "publish_at": 20},
      {"id": "1", "slug": "launch", "title": "Launch", "publish_at": -1, "extra": true}])"));
  shell::Answer answer = Call("news");
  ASSERT_TRUE(answer.ok) << answer.refusal;
  EXPECT_EQ(nlohmann::json(answer.value), nlohmann::json::parse(R"([
      {"id": "2", "slug": "patch-2", "title": "Patch 2", "summary": "Fixes", "publish_at": 20},
      {"id": "1", "slug": "launch", "title": "Launch", "summary": null, "publish_at": -1}])"));
}

TEST_F(ServerCommands, NewsWithoutAUsableListIsEmpty) {
  const std::string post = R"({"id": "p", "slug": "s", "title": "t", "publish_at": 1})";
  // A post without publish_at, which is required.
  const std::string bad = R"({"id": "p", "slug": "s", "title": "t"})";
  struct Case {
    const char* name;
    std::string body;
  };
  // One bad post empties the whole list: four good posts around a bad one still give none. As with
  // expiresAt, 2.0 does not pass for an integer.
  const Case cases[] = {
      {"empty list", R"({"posts": []})"},
      {"no posts key", R"({"items": [)" + post + "]}"},
      {"a bare array", "[" + post + "]"},
      {"posts not an array", R"({"posts": {"0": )" + post + "}}"},
      {"posts null", R"({"posts": null})"},
      {"not JSON", "<html></html>"},
      {"one of five lacks publish_at",
       R"({"posts": [)" + post + "," + post + "," + bad + "," + post + "," + post + "]}"},
      {"publish_at 2.0",
       R"({"posts": [{"id": "p", "slug": "s", "title": "t", "publish_at": 2.0}]})"},
      {"a slug that is a number",
       R"({"posts": [{"id": "p", "slug": 5, "title": "t", "publish_at": 1}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    studio_->clear_faults();
    studio_->add_fault(studio::ApiFault::reply(200, c.body).on("/content/posts"));
    shell::Answer answer = Call("news");
    // Unlike server_status, news treats a body it cannot use as no news, not as a failure.
    ASSERT_TRUE(answer.ok) << answer.refusal;
    EXPECT_EQ(answer.value, nlohmann::ordered_json::array());
  }
}

// A 401 here gives the signed-out sentence but leaves the token in place, where server_status
// would drop it.
TEST_F(ServerCommands, NewsFailuresAreSentencesAndKeepTheSignIn) {
  struct Case {
    const char* name;
    studio::ApiFault fault;
    const char* sentence;
  };
  const Case cases[] = {
      {"401", studio::ApiFault::error(401, "unauthorized", "Sign in."), kSignedOut},
      {"500", studio::ApiFault::error(500, "server", "Broken."),
       "Something went wrong on our side. Please try again in a minute."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    studio_->clear_faults();
    studio_->add_fault(studio::ApiFault(c.fault).on("/content/posts"));
    shell::Answer answer = Call("news");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.refusal, c.sentence);
    EXPECT_TRUE(HoldsToken());
  }
  // The last case's 500 is removed and the studio stopped, so the refusal comes from the failed
  // connection. This stays at the end, as nothing after it could reach a server.
  studio_->clear_faults();
  studio_->stop();
  EXPECT_EQ(Call("news").refusal, kUnreachable);
}

}  // namespace
}  // namespace hd
