// The busy rules and the game look-up that the commands share.
#include "app_state.h"

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "errors/user_message.h"

namespace hd::shell {
namespace {

// Each test starts with an idle state whose catalogue has two games, so that one can be busy while
// the other is asked about.
class ShellState : public testing::AppFixture {
 protected:
  AppState state_{DetachedApp(MakeCatalogue({MakeGame("marsh"), MakeGame("fen")}))};
};

TEST_F(ShellState, BusyChecksCountOnlyThisGame) {
  struct Case {
    const char* name;
    std::optional<std::string> running;
    std::optional<std::string> installing;
    std::optional<std::string> refusal;  // none: let through
  };
  // A running game is reported before an installing one, so a row with both set to "marsh" expects
  // the sentence about closing it. Ids are compared exactly: "MARSH" running does not hold up
  // "marsh".
  const Case cases[] = {
      {"idle", std::nullopt, std::nullopt, std::nullopt},
      {"this game runs", "marsh", std::nullopt, "Close Game marsh first."},
      {"this game installs", std::nullopt, "marsh",
       "Wait for the install to finish, or stop it first."},
      {"runs and installs: running first", "marsh", "marsh", "Close Game marsh first."},
      {"another game runs and installs", "fen", "fen", std::nullopt},
      {"a name that differs in case", "MARSH", "Marsh", std::nullopt},
  };
  Game marsh = *copy_game(state_, "marsh");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *state_.running() = c.running;
    *state_.installing() = c.installing;
    // The guards used in the two assignments above were temporaries and are gone by now, so the
    // check can take the same locks.
    Status status = ensure_not_busy(state_, marsh);
    if (c.refusal) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message(), *c.refusal);
    } else {
      EXPECT_TRUE(status.ok()) << status.error().chain();
    }
    EXPECT_EQ(*state_.running(), c.running) << "a busy check changes nothing";
    EXPECT_EQ(*state_.installing(), c.installing);
  }
}

TEST_F(ShellState, CopyGameComparesExactBytes) {
  auto found = copy_game(state_, "fen");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->id, "fen");
  found->name = "changed";
  EXPECT_EQ((*copy_game(state_, "fen")).name, "Game fen") << "the answer is a copy";

  // Near misses of "fen": other letter case, a trailing space, nothing at all, and a prefix.
  for (const char* id : {"Fen", "fen ", "", "fe"}) {
    SCOPED_TRACE(id);
    auto missing = copy_game(state_, id);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(command_error(missing.error()), "That game isn't in your library.");
  }

  // With no catalogue loaded the look-up gives the same sentence as for an unknown id, so a caller
  // needs no case of its own for it.
  AppState empty{DetachedApp(std::nullopt)};
  auto none = copy_game(empty, "fen");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(command_error(none.error()), "That game isn't in your library.");
}

TEST_F(ShellState, CommandErrorKeepsTheGameSentenceThroughContext) {
  // Adding context wraps the error, and the sentence must still be found beneath it.
  EXPECT_EQ(command_error(no_such_game().context("check the update")),
            "That game isn't in your library.");
  // An error other than the missing game gets the general user_message text.
  EXPECT_EQ(command_error(not_installed("Fen")), user_message(not_installed("Fen")));
}

}  // namespace
}  // namespace hd::shell
