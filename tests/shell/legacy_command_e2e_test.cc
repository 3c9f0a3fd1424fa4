// answer_legacy through the dispatcher, with the earlier launcher's uninstaller as a script.
#include <sys/stat.h>

#include <filesystem>

#include "shell/game_fixture.h"
#include "support/fault_file_system.h"

namespace hd {
namespace {

// The tests register a shell script as the earlier launcher's uninstaller, start the shell signed
// in, then answer through the dispatcher. They judge the outcome by the answer, the settings on
// disk and the "ran" file the script leaves.
class LegacyCommand : public testing::GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    // Skipping in SetUp keeps the test body from running, so PutUninstaller can read
    // product().legacy without checking it.
    if (!product().legacy) GTEST_SKIP() << "the product names no earlier launcher";
  }

  // An uninstaller that writes its arguments to "ran" beside itself and exits with `code`.
  void PutUninstaller(int code) {
    PutUninstaller("#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/ran\"\nexit " +
                   std::to_string(code) + "\n");
  }
  // Puts the script in place as an executable, then registers it. A failed ASSERT returns from
  // this helper only, leaving the registry value unset while the test goes on.
  void PutUninstaller(const std::string& script) {
    testing::write_text(uninstaller_, script);
    ASSERT_EQ(::chmod(uninstaller_.c_str(), 0755), 0);
    std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                      product().legacy->installerAppId + "_is1";
    // The command is stored in quotes because the folder name "old launcher" holds a space, where
    // an unquoted command line could be split.
    registry_.set_value(key, "UninstallString",
                        {kRegSz, testing::registry_sz_bytes("\"" + uninstaller_.string() + "\"")});
  }
  Path Ran() const { return uninstaller_.parent_path() / "ran"; }

  Path uninstaller_ = home_ / "old launcher" / "unins000.sh";
};

TEST_F(LegacyCommand, NoIsFinalAndStartsNothing) {
  PutUninstaller(0);
  StartSignedIn();
  EXPECT_EQ(Call("get_view").value["legacyLauncher"], true);
  shell::Answer answer = Call("answer_legacy", {{"remove", false}});
  ASSERT_TRUE(answer.ok) << answer.refusal;
  EXPECT_EQ(answer.value["legacyLauncher"], false);
  EXPECT_TRUE(read_settings().legacy_uninstall_answered);
  // The script writes "ran" before it exits, so a missing file shows that it was not started.
  EXPECT_FALSE(std::filesystem::exists(Ran()));
}

TEST_F(LegacyCommand, YesRunsTheUninstallerSilently) {
  PutUninstaller(0);
  StartSignedIn();
  shell::Answer answer = Call("answer_legacy", {{"remove", true}});
  ASSERT_TRUE(answer.ok) << answer.refusal;
  EXPECT_EQ(answer.value["legacyLauncher"], false);
  EXPECT_TRUE(read_settings().legacy_uninstall_answered);
  // The shell's echo joins the arguments with single spaces and adds a newline, so this pins the
  // switches, their order and that nothing else is passed.
  EXPECT_EQ(testing::read_text(Ran()), "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /KEEPGAME\n");
}

TEST_F(LegacyCommand, AFailedRemovalRecordsNothing) {
  struct Case {
    const char* name;
    bool uninstaller_present;
    // What get_view says afterwards, though neither case records an answer: a failing uninstaller
    // is still there to ask about, a missing one is not.
    bool still_asked;
  };
  const Case cases[] = {
      {"uninstaller exits with 2", true, true},
      {"uninstaller gone", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.uninstaller_present) {
      PutUninstaller(2);
    } else {
      // The order of the cases matters: the registry value from the first case stays, so it now
      // names a script that is gone.
      std::filesystem::remove(uninstaller_);
    }
    StartSignedIn();
    // Comparing the whole text catches a write of any setting, not just of the answer.
    std::string settings_before = SettingsFileText();
    shell::Answer answer = Call("answer_legacy", {{"remove", true}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.refusal,
              "Something went wrong. Try again, and if it keeps happening, contact support from "
              "Settings.");
    EXPECT_EQ(SettingsFileText(), settings_before);
    EXPECT_EQ(Call("get_view").value["legacyLauncher"], c.still_asked);
  }
}

TEST_F(LegacyCommand, AnAnswerThatCannotBeSavedHoldsForThisRun) {
  PutUninstaller(0);
  StartSignedIn();
  testing::FaultFileSystem faults;
  // Returning an errno fails the operation and 0 lets it through. Here a rename fails when the
  // file name starts with "launcher-settings", since rfind from position 0 matches a prefix.
  faults.set_rule([](testing::FsOp op, const Path& path) {
    return op == testing::FsOp::Rename &&
                   path.filename().string().rfind("launcher-settings", 0) == 0
               ? EACCES
               : 0;
  });
  shell::Answer answer;
  {
    ScopedFileSystem use(faults);
    answer = Call("answer_legacy", {{"remove", false}});
  }
  ASSERT_TRUE(answer.ok) << answer.refusal;
  EXPECT_EQ(answer.value["legacyLauncher"], false);
  // The file still says unanswered while the view has stopped asking, so the answer lives in
  // memory for this run.
  EXPECT_FALSE(read_settings().legacy_uninstall_answered);
}

TEST_F(LegacyCommand, OtherCommandsGoOnWhileTheUninstallerRuns) {
  // An uninstaller that waits for a file "go" beside it.
  PutUninstaller("#!/bin/sh\nwhile [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.02; done\n");
  // An ASSERT that returns early would leave the script looping, so the destructor writes "go" on
  // the way out. On the normal path it just writes the file a second time.
  struct LetItEnd {
    Path go;
    ~LetItEnd() { testing::write_text(go, ""); }
  } let_it_end{uninstaller_.parent_path() / "go"};
  StartSignedIn();
  auto answered = CallAsync("answer_legacy", {{"remove", true}});
  shell::Answer view = Call("get_view");
  EXPECT_TRUE(view.ok);
  // A zero wait only polls. The future still pending after get_view has answered proves that the
  // two overlapped.
  EXPECT_FALSE(testing::Ready(answered, std::chrono::milliseconds(0)));
  testing::write_text(let_it_end.go, "");
  ASSERT_TRUE(testing::Ready(answered, std::chrono::seconds(30)));
  EXPECT_TRUE(answered.get().ok);
}

}  // namespace
}  // namespace hd
