/*
 * Checks the free space rule for installs with fixed sizes, without touching a disk.
 */
#include "app/game_install.h"

#include <gtest/gtest.h>

#include <limits>

namespace hd {
namespace {

TEST(FreeSpaceRule, Table) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::uint64_t total, installed, free;
    const char* error;  // empty: passes
  };
  // The need is the growth, a tenth of the new size and 512 MiB. A new 10 GB install needs
  // 10,000,000,000 + 1,000,000,000 + 536,870,912 = 11,536,870,912 bytes; an update of equal size
  // drops the first term. A smaller new build counts as no growth: 100 + 536,870,912. The largest
  // free value means unknown and passes.
  const Case cases[] = {
      {"10 GB into an empty folder, exactly enough", 10'000'000'000, 0, 11'536'870'912, ""},
      {"10 GB into an empty folder, one byte short", 10'000'000'000, 0, 11'536'870'911,
       "not enough free space on /games/x (need about 12 GB)"},
      {"update of the same size needs a tenth and 512 MiB", 10'000'000'000, 10'000'000'000,
       1'536'870'912, ""},
      {"update of the same size, short", 10'000'000'000, 10'000'000'000, 1'536'870'911,
       "not enough free space on /games/x (need about 12 GB)"},
      {"installed larger than new", 1'000, 5'000, 536'871'012, ""},
      {"volume that cannot be read passes", 10'000'000'000, 0, kMax, ""},
      {"sizes near the limit saturate instead of wrapping", kMax - 5, 0, kMax - 1,
       "not enough free space on /games/x (need about 18446744074 GB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status status = check_free_space("/games/x", c.total, c.installed, c.free);
    EXPECT_EQ(status.ok() ? std::string() : status.error().message(), c.error);
  }
}

}  // namespace
}  // namespace hd
