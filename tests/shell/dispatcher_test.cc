#include "dispatcher.h"

#include <future>

#include <gtest/gtest.h>

#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace hd::shell {
namespace {

class DispatcherTest : public ::testing::Test {
 protected:
  Answer Call(std::string_view name, const nlohmann::json& args) {
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    EXPECT_TRUE(dispatcher_.invoke(name, args, [&](Answer a) { answered.set_value(std::move(a)); }));
    return answer.get();
  }

  std::shared_ptr<ShellContext> context_ = [] {
    auto context = std::make_shared<ShellContext>();
    context->state = std::make_shared<AppState>(App{ApiClient("http://127.0.0.1:9", std::nullopt), {}, std::nullopt});
    context->host = std::make_shared<testing::FakeHost>();
    return context;
  }();
  Dispatcher dispatcher_{context_};
};

TEST_F(DispatcherTest, NamesOutsideTheTableAreNotTaken) {
  bool replied = false;
  EXPECT_FALSE(dispatcher_.invoke("Get_View", nlohmann::json::object(), [&](Answer) { replied = true; }));
  EXPECT_FALSE(dispatcher_.invoke("event:listen", nlohmann::json::object(), [&](Answer) { replied = true; }));
  EXPECT_FALSE(replied);
}

TEST_F(DispatcherTest, IllTypedArgumentsAreRefusedBeforeTheHandler) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
  };
  const Case cases[] = {
      {"negative", "save_settings", R"({"bandwidthLimit": -1})"},
      {"fraction", "save_settings", R"({"bandwidthLimit": 1.5})"},
      {"two point zero", "save_settings", R"({"bandwidthLimit": 2.0})"},
      {"over 2^64-1", "save_settings", R"({"bandwidthLimit": 18446744073709551616})"},
      {"string for number", "save_settings", R"({"bandwidthLimit": "5"})"},
      {"string for bool", "start_install", R"({"game": "hollow", "verify": "true"})"},
      {"missing verify", "start_install", R"({"game": "hollow"})"},
      {"null required", "launch", R"({"game": null})"},
      {"not an object", "launch", R"([])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = Call(c.command, nlohmann::json::parse(c.args));
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.refusal.find("invalid args"), std::string::npos) << answer.refusal;
  }
}

}  // namespace
}  // namespace hd::shell
