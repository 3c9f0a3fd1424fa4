/*
 * Checks that text bound for the page becomes valid UTF-8: an invalid byte turns into U+FFFD (ef
 * bf bd), while valid text passes unchanged.
 */
#include "page_text.h"

#include <gtest/gtest.h>

namespace hd::shell {
namespace {

TEST(PageText, FoldersAndJsonBecomeValidUtf8) {
  EXPECT_EQ(path_for_page(Path("/home/w\xff/Games")), "/home/w\xef\xbf\xbd/Games");
  EXPECT_EQ(path_for_page(Path("/home/Caf\xc3\xa9")), "/home/Caf\xc3\xa9");

  // The bad bytes sit in a value, a list item and a nested key, so the walk has to reach keys as
  // well as values; "\xc3" is a lead byte without its continuation.
  nlohmann::ordered_json value = {
      {"zeta", "ok"},
      {"message", "can't write /g/\xfe"},
      {"list", {"a", "\xc3", 7, nullptr}},
      {"nested", {{"odd key \xff", true}, {"b", "c"}}},
  };
  make_page_json(value);

  // By default dump() throws on invalid UTF-8, so a string that was missed fails here.
  ASSERT_NO_THROW(static_cast<void>(value.dump()));
  EXPECT_EQ(value.dump(),
            "{\"zeta\":\"ok\",\"message\":\"can't write /g/\xef\xbf\xbd\","
            "\"list\":[\"a\",\"\xef\xbf\xbd\",7,null],"
            "\"nested\":{\"odd key \xef\xbf\xbd\":true,\"b\":\"c\"}}")
      << "the order of keys is kept";
}

}  // namespace
}  // namespace hd::shell
