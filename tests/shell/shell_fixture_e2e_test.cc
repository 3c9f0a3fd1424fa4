/*
 * One command is invoked with a callback that captures locals by reference, and those are read at
 * once without any wait, so a late answer fails the test.
 */
#include "shell/shell_fixture.h"

namespace hd {
namespace {

class ShellStart : public testing::ShellFixture {};

TEST_F(ShellStart, ProductAnswersOnTheCallingThread) {
  StartShell();
  shell::Answer answer;
  bool answered = false;
  // get_product answers before invoke returns.
  EXPECT_TRUE(dispatcher_->invoke("get_product", nlohmann::json::object(), [&](shell::Answer a) {
    answer = std::move(a);
    answered = true;
  }));
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace hd
