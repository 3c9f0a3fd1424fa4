/*
 * Checks when an installed game needs an update, and the JSON that reports the result, using plain
 * values without a studio or network. One test feeds an install index, a settings entry and a
 * channel to `update_needed`; the other compares the exact text of a filled `UpdateCheck`.
 */
#include "app/update_check.h"

#include <gtest/gtest.h>

namespace hd {
namespace {

TEST(UpdateNeeded, OnlyTheOfferedBuildFromTheChosenChannelIsUpToDate) {
  struct Case {
    const char* name;
    std::optional<std::string> indexed_build;
    std::optional<std::string> installed_channel;
    bool needed;
  };
  // Only b2 installed from live needs nothing. The same b2 from beta, or with no channel recorded,
  // still does.
  const Case cases[] = {
      {"never installed", std::nullopt, std::nullopt, true},
      {"same build, same channel", "b2", "live", false},
      {"same build, other channel", "b2", "beta", true},
      {"same build, no channel recorded", "b2", std::nullopt, true},
      {"older build", "b1", "live", true},
      {"build differs only in case", "B2", "live", true},
      {"no build in the index", std::nullopt, "live", true},
  };
  Channel channel;
  channel.channel = "Live";  // the server's name does not take part
  channel.build = "b2";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallIndex index;
    index.build = c.indexed_build;
    GameSettings entry;
    entry.installed_channel = c.installed_channel;
    EXPECT_EQ(update_needed(index, entry, channel, "live"), c.needed);
  }
}

TEST(UpdateCheckJson, KeepsTheDeclaredKeyOrder) {
  UpdateCheck check;
  check.channel = "live";
  check.build = "b2";
  check.installed = "b1";
  check.total_bytes = 42;
  // `needed` and `notes` are left at their defaults, which print as true and null. Comparing text
  // catches a reordering: sorted keys would put `build` before `channel`.
  EXPECT_EQ(update_check_json(check).dump(),
            R"({"channel":"live","build":"b2","installed":"b1","needed":true,)"
            R"("total_bytes":42,"notes":null})");
}

}  // namespace
}  // namespace hd
