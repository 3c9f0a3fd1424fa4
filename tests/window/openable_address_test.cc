// Which addresses from the page reach the system's opener.
#include "openable_address.h"

#include <string>

#include <gtest/gtest.h>

namespace hd::window {
namespace {

TEST(OpenableAddress, OnlyAddressesForAnotherProgramReachTheOpener) {
  struct Case {
    std::string address;
    bool openable;
  } cases[] = {
      {"https://studio.test/help", true},
      {"http://studio.test/", true},
      {"HTTPS://studio.test/", true},
      {"mailto:help@studio.test", true},
      {"tel:+4912345", true},
      {"https://studio.test/a%20b?q=%0A", true},
      {"https://studio.test/caf\xc3\xa9", true},
      // Files and paths, which the opener would show or run.
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"etc/passwd", false},
      {"~/.bashrc", false},
      {"C:\\Windows", false},
      // The opener's own options.
      {"--help", false},
      {"-https://studio.test/", false},
      // Other schemes: shares, other programs, scripts.
      {"smb://server/share", false},
      {"sftp://server/", false},
      {"hearthdock://app/index.html", false},
      {"steam://run/1", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"httpsx://studio.test/", false},
      {"xhttps://studio.test/", false},
      {" https://studio.test/", false},
      // Nothing after the scheme, or what a serialised address never holds raw.
      {"https:", false},
      {"mailto:", false},
      {"", false},
      {"https://studio.test/a b", false},
      {"https://studio.test/\n--help", false},
      {"https://studio.test/\t", false},
      {std::string("https://studio.test/\0x", 22), false},
      {"https://studio.test/\x7f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_openable_address(c.address), c.openable);
  }
}

}  // namespace
}  // namespace hd::window
