// The page bridge's core without a display: which pages and messages it takes, and how it
// hands calls to the dispatcher and the framework's table. Each framework module's commands
// are tested beside it in framework/.
#include "bridge/bridge_core.h"

#include <gtest/gtest.h>

#include "window/bridge/bridge_fixture.h"

namespace hd::window {
namespace {

// Adds nothing to the fixture but a suite name. Each test gets a fresh fixture, so a key used up
// or a page forgotten in one does not reach the next.
class BridgeCoreTest : public BridgeFixture {};

TEST_F(BridgeCoreTest, RefusesEveryPageButTheAppsOwn) {
  for (const char* shown : {"", "about:blank", "hearthdock://evil/index.html", "hearthdock://app",
                            "http://127.0.0.1/index.html", "file:///etc/hostname"}) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(Send({{"command", "app:name"}}, shown), Refusal(kForeignCaller));
  }
}

TEST_F(BridgeCoreTest, RefusesMessagesWithoutTheShownDocumentsKey) {
  // A key made for the next page is not valid yet: it is among the refused ones below until
  // forget_page is called.
  std::string other_key = bridge_.key_for_next_page().value();
  // Sent raw because Send would add the missing keys. The keys tried are absent, a number, empty,
  // one character short, and the one for the next page; all get the same refusal.
  for (const std::string& text :
       {std::string("[]"), std::string("\"app:name\""), std::string("{}"),
        std::string(R"({"command": "app:name"})"), std::string(R"({"poll": true})"),
        nlohmann::json{{"key", 7}, {"command", "app:name"}}.dump(),
        nlohmann::json{{"key", ""}, {"command", "app:name"}}.dump(),
        nlohmann::json{{"key", key_.substr(1)}, {"command", "app:name"}}.dump(),
        nlohmann::json{{"key", other_key}, {"command", "app:name"}}.dump()}) {
    SCOPED_TRACE(text);
    std::shared_ptr<Answered> answered = SendRaw(text);
    Drain();
    // Drain has run whatever was posted, so a second answer would show up here. The assertion also
    // has to stop the test before front() is called on an empty vector.
    ASSERT_EQ(answered->answers.size(), 1u);
    EXPECT_EQ(answered->answers.front(), Refusal(kForeignCaller));
  }
  // The shown document keeps its key until the next one is shown; then only the new key
  // is taken.
  EXPECT_EQ(Call("app:name"), (nlohmann::json{{"ok", app_.product_name}}));
  std::string old_key = key_;
  // From here the key made last is the valid one, the same two steps by which the fixture's
  // constructor sets up key_. The old key fails at once, before any message with the new one
  // arrives.
  bridge_.forget_page();
  EXPECT_EQ(Call("app:name"), Refusal(kForeignCaller));
  key_ = other_key;
  EXPECT_EQ(Call("app:name"), (nlohmann::json{{"ok", app_.product_name}}));
  EXPECT_NE(old_key, other_key);
  EXPECT_EQ(other_key.size(), 43u);
}

TEST_F(BridgeCoreTest, GivesEachDocumentsScriptItsKey) {
  std::string script = bridge_script_with_key(key_);
  // The key has to stand in the script as a quoted string, with no placeholder left in its place.
  EXPECT_NE(script.find("'" + key_ + "'"), std::string::npos);
  EXPECT_EQ(script.find("@HEARTHDOCK_BRIDGE_KEY@"), std::string::npos);
  EXPECT_NE(script.find("__hearthdock_ipc"), std::string::npos);
}

TEST_F(BridgeCoreTest, RefusesMessagesItCannotRead) {
  // Send gives each of these the right key, so they get past that check and fail on their content:
  // no command at all, or a command or poll of the wrong type.
  for (nlohmann::json message :
       {nlohmann::json::object(), nlohmann::json{{"command", 5}}, nlohmann::json{{"poll", "yes"}},
        nlohmann::json{{"command", nullptr}}}) {
    SCOPED_TRACE(message.dump());
    EXPECT_EQ(Send(message), Refusal(kUnreadableCall));
  }
  // No JSON at all, also text the page could not write as JSON: a lone surrogate.
  for (const std::string& text :
       {std::string(), std::string("not json"),
        R"({"key": ")" + key_ + R"(", "command": "app:name", "args": {"t": "a\ud800b"}})",
        R"({"key": ")" + key_ +
            R"(", "command": "menu:new", "args": {"items": [{"text": "\udc00"}]}})"}) {
    SCOPED_TRACE(text);
    std::shared_ptr<Answered> answered = SendRaw(text);
    Drain();
    ASSERT_EQ(answered->answers.size(), 1u);
    // The first two texts carry no key and still get this answer instead of kForeignCaller,
    // because a text has to parse before a key can be looked for in it.
    EXPECT_EQ(answered->answers.front(), Refusal(kUnreadableCall));
  }
}

// Text nested `levels` deep: an array in an array, and so on, around `inner`.
std::string Nested(int levels, std::string_view inner = "1") {
  // Nested(2) gives "[[1]]". A negative count would turn into a huge size and make the string
  // constructor throw, so levels must be 0 or more.
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST_F(BridgeCoreTest, RefusesCallsNestedTooDeeplyBeforeReadingThem) {
  std::string menu = R"({"text": "x"})";
  // Each pass adds two levels, an object and its items array, so 2,500 submenus nest about 5,000
  // deep.
  for (int level = 0; level < 2500; ++level) {
    menu = R"({"text": "m", "items": [)" + menu + "]}";
  }
  std::string object = "{}";
  for (int level = 0; level < 10000; ++level) object = R"({"v": )" + object + "}";
  // The limit is 64 levels, counted from the args object itself: that object around Nested(63)
  // makes 64 and is taken, around Nested(64) it makes 65 and is refused.
  struct Case {
    const char* name;
    std::string command;
    std::string args;
    bool refused;
  } cases[] = {
      {"an object 10,000 deep", "app:name", object, true},
      {"an array 30,000 deep", "app:name", R"({"v": )" + Nested(30000) + "}", true},
      {"2,500 levels of submenus", "menu:new", R"({"items": [)" + menu + "]}", true},
      {"arguments 65 deep", "app:name", R"({"v": )" + Nested(64) + "}", true},
      {"arguments 64 deep", "app:name", R"({"v": )" + Nested(63) + "}", false},
      {"brackets in text are no nesting", "app:name", R"({"v": ")" + Nested(100, "\\\"") + R"("})",
       false},
  };
  // In the last case an escaped quote sits between 100 opening and 100 closing brackets, all
  // inside one string. A depth count that ignored strings would reach 100, and one that missed the
  // backslash would take the string as ended halfway.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text =
        R"({"key": ")" + key_ + R"(", "command": ")" + c.command + R"(", "args": )" + c.args + "}";
    std::shared_ptr<Answered> answered = SendRaw(text);
    Drain();
    ASSERT_EQ(answered->answers.size(), 1u);
    if (c.refused) {
      EXPECT_EQ(answered->answers.front(), Refusal(kTooDeepCall));
    } else {
      EXPECT_EQ(answered->answers.front(), (nlohmann::json{{"ok", app_.product_name}}));
    }
  }
  // Refused before the key is even looked at.
  std::shared_ptr<Answered> bare = SendRaw(Nested(100));
  Drain();
  ASSERT_EQ(bare->answers.size(), 1u);
  // A shallow array without a key, "[]", is answered with kForeignCaller in the key test, so this
  // answer shows that depth is checked first.
  EXPECT_EQ(bare->answers.front(), Refusal(kTooDeepCall));
}

TEST_F(BridgeCoreTest, PassesOwnCommandsToTheDispatcher) {
  nlohmann::json product = Call("get_product");
  ASSERT_TRUE(product.contains("ok")) << product.dump();
  EXPECT_EQ(product["ok"]["product"]["name"], app_.product_name);
  // The dispatcher puts the unknown name into its refusal.
  EXPECT_EQ(Call("no_such_command"), Refusal("command no_such_command not found"));
  // The number is there to fail the argument check, so the call is refused before any install
  // could start.
  nlohmann::json bad = Call("start_install", {{"game", 1}});
  ASSERT_TRUE(bad.contains("err")) << bad.dump();
  EXPECT_NE(bad["err"].get<std::string>().find("invalid args"), std::string::npos);
}

TEST_F(BridgeCoreTest, RunsOnlyGrantedFrameworkCommandsAndChecksTheirArguments) {
  // The two commands that are not granted are refused as such, whatever their arguments. For the
  // others the answer names the argument at fault: with only onEvent given, download_and_install
  // reports rid. An empty event name gets the same text as a missing one, and an eventId of 1.5 is
  // refused because it is not a whole number.
  struct Case {
    const char* command;
    nlohmann::json args;
    nlohmann::json answer;
  } cases[] = {
      {"app:name", {}, {{"ok", app_.product_name}}},
      {"app:version", {}, {{"ok", app_.version}}},
      {"app:identifier", {}, {{"ok", app_.identifier}}},
      {"window:set_title",
       {{"title", "x"}},
       Refusal("window:set_title not allowed: the launcher does not grant this command")},
      {"process:exit",
       {},
       Refusal("process:exit not allowed: the launcher does not grant this command")},
      {"event:listen",
       {{"handler", 1}},
       Refusal("invalid args `event` for command event:listen: missing or of the wrong type")},
      {"event:listen",
       {{"event", "e"}, {"handler", "1"}},
       Refusal("invalid args `handler` for command event:listen: missing or of the wrong type")},
      {"event:unlisten",
       {{"eventId", 1.5}},
       Refusal("invalid args `eventId` for command event:unlisten: missing or of the wrong type")},
      {"event:emit",
       {{"event", ""}},
       Refusal("invalid args `event` for command event:emit: missing or of the wrong type")},
      {"opener:open_url",
       {{"url", 7}},
       Refusal("invalid args `url` for command opener:open_url: missing or of the wrong type")},
      {"updater:check",
       {{"timeout", "soon"}},
       Refusal("invalid args `timeout` for command updater:check: missing or of the wrong type")},
      {"updater:download_and_install",
       {{"onEvent", 1}},
       Refusal("invalid args `rid` for command updater:download_and_install: missing or of the "
               "wrong type")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The empty braces in the table make a null value, not an object, so they are replaced here to
    // send "args" as {}.
    EXPECT_EQ(Call(c.command, c.args.is_null() ? nlohmann::json::object() : c.args), c.answer);
  }
  // Arguments that are not an object count as none.
  EXPECT_EQ(Send({{"command", "event:listen"}, {"args", "x"}}),
            Refusal("invalid args `event` for command event:listen: missing or of the wrong type"));
}

}  // namespace
}  // namespace hd::window
