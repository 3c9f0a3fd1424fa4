// The Linux openers against a stand-in `xdg-open` first on PATH that writes down its
// arguments: one argument, passed as it is (no shell), and no child left as a zombie.
#include "platform/desktop_openers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/process_probe.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace hd::shell {
namespace {

namespace fs = std::filesystem;

// Children of this process whose command name is `name`, zombies included.
int children_named(const std::string& name) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text = hd::testing::proc_stat(static_cast<pid_t>(std::stol(pid)));
    std::size_t open = text.find('(');
    std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && text.substr(open + 1, close - open - 1) == name) ++found;
  }
  return found;
}

class DesktopOpeners : public ::testing::Test {
 protected:
  DesktopOpeners() {
    fs::create_directories(bin_);
    // Each argument on a line of its own, then a line with the count.
    testing::write_text(bin_ / "xdg-open",
                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                            (dir_ / "args.tmp").string() + "\"\necho \"$#\" >> \"" +
                            (dir_ / "args.tmp").string() + "\"\nmv \"" +
                            (dir_ / "args.tmp").string() + "\" \"" + (dir_ / "args").string() +
                            "\"\n");
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  }

  // What the stand-in was given, once it has run.
  std::string Arguments() {
    for (int i = 0; i < 1000 && !fs::exists(dir_ / "args"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!fs::exists(dir_ / "args")) return "(did not run)";
    std::string text = testing::read_text(dir_ / "args");
    fs::remove(dir_ / "args");
    return text;
  }

  void ExpectReaped() {
    for (int i = 0; i < 1000 && children_named("xdg-open") > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(children_named("xdg-open"), 0);
  }

  testing::TempDir dir_;
  fs::path bin_ = dir_ / "bin";
  testing::ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
};

TEST_F(DesktopOpeners, HandTheTargetOverAsOneArgument) {
  DesktopUrlOpener urls;
  ASSERT_TRUE(urls.open_url("https://www.example.test/a?b=1&c=$(touch x)").ok());
  EXPECT_EQ(Arguments(), "https://www.example.test/a?b=1&c=$(touch x)\n1\n");
  ExpectReaped();

  DesktopFolderOpener folders;
  fs::path folder = dir_ / "My Games; echo hi";
  ASSERT_TRUE(folders.open_folder(folder).ok());
  EXPECT_EQ(Arguments(), folder.string() + "\n1\n");
  ExpectReaped();
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(DesktopOpeners, FailWhenThereIsNoOpener) {
  testing::ScopedEnv empty_path("PATH", (dir_ / "empty").string());
  EXPECT_FALSE(DesktopUrlOpener().open_url("https://www.example.test/").ok());
  EXPECT_FALSE(DesktopFolderOpener().open_folder(dir_.path()).ok());
}

}  // namespace
}  // namespace hd::shell
