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
      // C1 controls, separators and direction marks, which the site links refuse too.
      {"https://studio.test/\xc2\x85--help", false},
      {"https://studio.test/\xc2\x9f", false},
      {"https://studio.test/\xe2\x80\xa8x", false},
      {"https://studio.test/\xe2\x80\xa9", false},
      {"https://studio.test/\xe2\x80\xae", false},
      {"https://studio.test/\xe2\x80\xaa", false},
      {"https://studio.test/\xe2\x81\xa6", false},
      {"https://studio.test/\xe2\x80\x8f", false},
      {"https://studio.test/\xd8\x9c", false},
      // Their neighbours pass.
      {"https://studio.test/\xc2\xa0", true},
      {"https://studio.test/\xe2\x80\x94", true},
      {"https://studio.test/\xf0\x9f\x8e\xae", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_openable_address(c.address), c.openable);
  }
}

}  // namespace
}  // namespace hd::window
