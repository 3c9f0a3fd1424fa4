// The launcher's own update in the real program: a copy of the built window in a folder of
// its own, the local studio's feed offering a newer launcher signed with the stock
// minisign at test time, and the page's start-up installing it. A signed update that does
// not come up, whatever it does and whenever either launcher is killed, must leave the
// player the launcher they had. Releases that misbehave after their start are the real
// launcher told how to misbehave (test builds only), and the old launcher's waits are
// shortened the same way.
#include <signal.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>

#include "encoding/base64.h"
#include "support/minisign_cli.h"
#include "support/process_probe.h"
#include "window_fixture.h"

namespace hd::testing {
namespace {

constexpr const char* kNotDownloaded = "The launcher update didn't download. Try again later.";

std::string ReadLink(const Path& link) {
  std::error_code error;
  Path target = std::filesystem::read_symlink(link, error);
  return error ? std::string() : target.string();
}

// Live processes started from `program` (also after it was replaced).
std::set<pid_t> RunningPrograms(const Path& program) {
  std::set<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string exe = ReadLink(entry.path() / "exe");
    if (exe != program.string() && exe != program.string() + " (deleted)") continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (process_alive(pid)) found.insert(pid);
  }
  return found;
}

// Live processes started from a new launcher's own file in `folder` (also once removed).
std::set<pid_t> RunningReleases(const Path& folder) {
  std::set<pid_t> found;
  std::string prefix = (folder / ".hearthdock.update-new-").string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadLink(entry.path() / "exe").rfind(prefix, 0) != 0) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (process_alive(pid)) found.insert(pid);
  }
  return found;
}

Path BuiltTestFile(const std::string& name) { return Path(HEARTHDOCK_BINARY_DIR) / "tests" / name; }

// Ends what a test left running, even when it failed.
struct KillOnExit {
  std::set<pid_t> pids;
  ~KillOnExit() {
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
  }
};

using Variables = std::vector<std::pair<std::string, std::string>>;

// Which file a path names: the same bytes under another file are another program.
ino_t Inode(const Path& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 ? facts.st_ino : 0;
}

class RealLauncherUpdate : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    cli_ = MinisignCli::create(home_ / "minisign");
    if (!cli_) GTEST_SKIP() << "minisign is not installed";
    folder_ = home_ / "program";
    std::filesystem::create_directories(folder_);
    program_ = folder_ / "hearthdock";
    std::filesystem::copy_file(HEARTHDOCK_WINDOW_PROGRAM, program_);
    original_ = read_text(program_);
  }

  // Offers these bytes as launcher `version`, signed by the stock tool with the test's key.
  void Publish(const std::string& version, const std::string& bytes) {
    Path file = home_ / ("launcher-" + version);
    write_text(file, bytes);
    studio::LauncherReleaseOptions options;
    options.signature = cli_->sign(file, "version:" + version);
    Status published = studio_->publish_launcher(Environment::Production, version, file, options);
    ASSERT_TRUE(published.ok()) << published.error().chain();
  }

  std::vector<std::string> UpdateEnvironment(const Variables& extra = {}) const {
    std::vector<std::string> environment = ChildEnvironment();
    set_environment_entry(environment, "HEARTHDOCK_TEST_UPDATE_KEY",
                          encode_base64_standard(cli_->public_key_file()));
    // A new launcher counts as come up after 2 s up instead of 15: each update that comes
    // up takes its test at least that long. One that does not answer the question at the
    // end of that is given up after 5 s instead of 10.
    set_environment_entry(environment, "HEARTHDOCK_TEST_UPDATE_STAYS_UP_MS", "2000");
    set_environment_entry(environment, "HEARTHDOCK_TEST_UPDATE_ANSWER_MS", "5000");
    for (const auto& [name, value] : extra) set_environment_entry(environment, name, value);
    return environment;
  }

  // The copy under WebDriver; its page updates the launcher as it starts.
  void StartDriven(const Variables& extra = {}, const std::string& log = "driver.log") {
    driver_ = WebDriver::start(UpdateEnvironment(extra), home_ / log);
    ASSERT_TRUE(driver_) << "WebKitWebDriver did not start";
    ASSERT_TRUE(driver_->new_session(program_.string(),
                                     {"--automation", "--token-file", token_file_.string()}))
        << driver_->last_error << "\n"
        << Log(log);
  }

  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The new launcher's own file beside the program, while there is one.
  std::optional<Path> NewFile() const {
    for (const std::string& name : FolderNames()) {
      if (name.rfind(".hearthdock.update-new-", 0) == 0) return folder_ / name;
    }
    return std::nullopt;
  }

  // The feed stops offering the update once the update's program was downloaded, so that
  // the new launcher's own start-up check finds nothing newer.
  void OfferNothingNewerAfterTheDownload() {
    Path current = home_ / "launcher-1.0.1";
    write_text(current, original_);
    studio_->set_feed_gate([this, current, done = std::make_shared<std::atomic<bool>>(false)] {
      auto updates = studio_->traffic().updates;
      if (updates["media.studio.test/qmw-launcher/1.0.2/hearthdock"] == 0 || done->exchange(true)) {
        return;
      }
      studio::LauncherReleaseOptions options;
      options.signature = cli_->sign(current, "version:1.0.1");
      (void)studio_->publish_launcher(Environment::Production, "1.0.1", current, options);
    });
  }

  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  // An old launcher waiting on a new one that never comes up.
  struct Wait {
    pid_t old_launcher = 0;
    pid_t new_launcher = 0;
    pid_t child = 0;  // what the new launcher started in a session of its own
    Path new_file;
  };
  // Starts the launcher on an update that never comes up and waits until it waits for it;
  // `left` ends the new launcher and its child, whatever the test asserts.
  void StartWaitingOnAnUpdateThatNeverComesUp(KillOnExit& left, Wait& wait) {
    Publish("1.0.2", original_);
    Path escapee = home_ / "escapee";
    StartDriven({{"HEARTHDOCK_TEST_UPDATE_BREAK", "never-up"},
                 {"HEARTHDOCK_TEST_UPDATE_CHILD_FILE", escapee.string()},
                 {"HEARTHDOCK_TEST_UPDATE_SIGNAL_MS", "3600000"}});
    ASSERT_TRUE(WaitFor([&] { return read_pid(escapee) != 0; }, std::chrono::seconds(90)))
        << Log("driver.log");
    wait.child = read_pid(escapee);
    left.pids.insert(wait.child);
    std::optional<Path> new_file = NewFile();
    ASSERT_TRUE(new_file);
    wait.new_file = *new_file;
    std::set<pid_t> release = RunningPrograms(*new_file);
    ASSERT_EQ(release.size(), 1u);
    wait.new_launcher = *release.begin();
    left.pids.insert(wait.new_launcher);
    std::set<pid_t> waiting = RunningPrograms(program_);
    ASSERT_EQ(waiting.size(), 1u);
    wait.old_launcher = *waiting.begin();
  }

  std::optional<MinisignCli> cli_;
  Path folder_, program_;
  std::string original_;
  std::unique_ptr<WebDriver> driver_;
};

struct BrokenUpdate {
  const char* name;
  std::function<std::string(const std::string& launcher)> bytes;
  // How the launcher misbehaves when it is the update (none: the bytes are the fault).
  const char* misbehaves = nullptr;
};

void PrintTo(const BrokenUpdate& update, std::ostream* out) { *out << update.name; }

class BrokenLauncherUpdate : public RealLauncherUpdate,
                             public ::testing::WithParamInterface<BrokenUpdate> {};

TEST_P(BrokenLauncherUpdate, LeavesThePlayerTheLauncherTheyHad) {
  Publish("1.0.2", GetParam().bytes(original_));
  // A release whose page runs on would otherwise update itself in turn.
  OfferNothingNewerAfterTheDownload();
  Path escapee = home_ / "escapee";
  Variables misbehaviour;
  if (GetParam().misbehaves != nullptr) {
    misbehaviour = {{"HEARTHDOCK_TEST_UPDATE_BREAK", GetParam().misbehaves},
                    {"HEARTHDOCK_TEST_UPDATE_CHILD_FILE", escapee.string()},
                    // Given up after 4 s without a sign of life: the slowest cases (about 6 s)
                    // wait that out.
                    {"HEARTHDOCK_TEST_UPDATE_SIGNAL_MS", "4000"}};
  }
  KillOnExit left;
  StartDriven(misbehaviour);
  // The update ran and did not come up: the page says so and the launcher runs on.
  ASSERT_TRUE(driver_->wait_until("document.body && document.body.innerText.includes(" +
                                      nlohmann::json(kNotDownloaded).dump() + ")",
                                  std::chrono::seconds(90)))
      << Log("driver.log");
  EXPECT_NE(Log("driver.log").find("hearthdock: the launcher update did not come up"),
            std::string::npos)
      << Log("driver.log");
  EXPECT_EQ(invoke_bridge(*driver_, "app:name", nlohmann::json::object()),
            (nlohmann::json{{"ok", product().name}}));
  EXPECT_EQ(RunningPrograms(program_).size(), 1u);
  EXPECT_EQ(RunningReleases(folder_), std::set<pid_t>{}) << "the release runs on";
  EXPECT_EQ(FindWindows().size(), 1u);
  // What the release started went with it, also a child in a session of its own.
  if (pid_t child = read_pid(escapee); child != 0) {
    left.pids.insert(child);
    EXPECT_FALSE(process_alive(child)) << "the release's own child runs on";
  }

  // The program file is the launcher it was, with nothing of the update beside it.
  EXPECT_TRUE(read_text(program_) == original_) << "the program file changed";
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"hearthdock"});

  // It is still the one instance: a second start hands over to it.
  auto second = ChildProcess::start({program_.string(), "--token-file", token_file_.string()},
                                    UpdateEnvironment(), home_ / "second.log");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait_for_exit(std::chrono::seconds(30)), 0) << Log("second.log");
  EXPECT_EQ(FindWindows().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BrokenLauncherUpdate,
    ::testing::Values(
        BrokenUpdate{
            "ExitsAtOnce",
            [](const std::string&) { return read_text(BuiltTestFile("version-program-1.0.2")); }},
        BrokenUpdate{
            "MissesASharedLibrary",
            [](const std::string&) { return read_text(BuiltTestFile("needs-absent-library")); }},
        BrokenUpdate{
            "IsASharedLibrary",
            [](const std::string&) { return read_text(BuiltTestFile("libhearthdock-absent.so")); }},
        BrokenUpdate{"IsCutShort",
                     // Its first megabyte: the code it loads lies
                     // beyond (a half would still hold all of it).
                     [](const std::string& launcher) { return launcher.substr(0, 1 << 20); }},
        BrokenUpdate{"ShowsItsWindowThenAborts",
                     [](const std::string& launcher) { return launcher; }, "abort-once-up"},
        BrokenUpdate{"AbortsWhileItsPageLoads",
                     [](const std::string& launcher) { return launcher; }, "abort-while-loading"},
        BrokenUpdate{"NeverComesUpAndStartsAChildInItsOwnSession",
                     [](const std::string& launcher) { return launcher; }, "never-up"},
        // Said it was up, and runs on through the watch, but answers nothing at its end.
        BrokenUpdate{"SaysItIsUpThenHangsWithoutAWindow",
                     [](const std::string& launcher) { return launcher; }, "hang-once-up"},
        BrokenUpdate{"SaysItIsUpThenLosesItsWindow",
                     [](const std::string& launcher) { return launcher; }, "hide-once-up"}),
    [](const ::testing::TestParamInfo<BrokenUpdate>& form) {
      return std::string(form.param.name);
    });

TEST_F(RealLauncherUpdate, AnUpdateThatComesUpReplacesTheLauncherAndTheOldOneEnds) {
  Publish("1.0.2", original_);
  OfferNothingNewerAfterTheDownload();
  ino_t old_program = Inode(program_);
  StartDriven();
  std::set<pid_t> first;
  ASSERT_TRUE(WaitFor([&] { return !(first = RunningPrograms(program_)).empty(); },
                      std::chrono::seconds(30)));
  ASSERT_EQ(first.size(), 1u);
  pid_t old_launcher = *first.begin();
  // The old launcher ends once the new one has come up and stayed up.
  ASSERT_TRUE(WaitFor([&] { return RunningPrograms(program_).count(old_launcher) == 0; },
                      std::chrono::seconds(90)))
      << Log("driver.log");
  std::set<pid_t> now;
  EXPECT_TRUE(WaitFor(
      [&] {
        now = RunningPrograms(program_);
        return now.size() == 1 && FolderNames() == std::vector<std::string>{"hearthdock"} &&
               FindWindows(std::chrono::milliseconds(0)).size() == 1;
      },
      std::chrono::seconds(60)))
      << Log("driver.log");
  EXPECT_EQ(now.count(old_launcher), 0u);
  EXPECT_TRUE(read_text(program_) == original_);
  EXPECT_NE(Inode(program_), old_program) << "the new launcher's file took the program's place";
  EXPECT_EQ(Log("driver.log").find("did not come up"), std::string::npos) << Log("driver.log");

  // The new launcher is the one instance now: a player's start hands over to it.
  auto second = ChildProcess::start({program_.string(), "--token-file", token_file_.string()},
                                    UpdateEnvironment(), home_ / "second.log");
  ASSERT_TRUE(second);
  EXPECT_TRUE(WaitFor([&] { return !second->running(); }, std::chrono::seconds(30)))
      << Log("second.log");
  EXPECT_EQ(second->wait_for_exit(std::chrono::seconds(0)), 0) << Log("second.log");
  EXPECT_EQ(RunningPrograms(program_), now);
  EXPECT_EQ(FindWindows().size(), 1u);
}

// The old launcher killed while it waits for a new one that never comes up: the program
// file is the old launcher, and the next plain start brings it up and takes the new file
// away.
TEST_F(RealLauncherUpdate, AnOldLauncherKilledWhileItWaitsIsTheLauncherOfTheNextStart) {
  KillOnExit left;
  ino_t old_program = Inode(program_);
  Wait wait;
  ASSERT_NO_FATAL_FAILURE(StartWaitingOnAnUpdateThatNeverComesUp(left, wait));
  EXPECT_EQ(Inode(program_), old_program) << "replaced before it came up";

  ::kill(wait.old_launcher, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return !process_alive(wait.old_launcher); }, std::chrono::seconds(30)));
  driver_.reset();
  Publish("1.0.1", original_);
  StartDriven({}, "plain.log");
  ASSERT_TRUE(driver_->wait_until("document.readyState === 'complete'", std::chrono::seconds(60)))
      << Log("plain.log");
  EXPECT_EQ(invoke_bridge(*driver_, "app:name", nlohmann::json::object()),
            (nlohmann::json{{"ok", product().name}}));
  EXPECT_EQ(Inode(program_), old_program) << "the program file is another";
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"hearthdock"});
  std::set<pid_t> running = RunningPrograms(program_);
  EXPECT_EQ(running.size(), 1u);
  EXPECT_EQ(running.count(wait.old_launcher), 0u);
}

// While the old launcher waits it stays the one instance and keeps its window answering; a
// close then ends the new launcher with all it started and takes its file away before the
// old launcher ends.
TEST_F(RealLauncherUpdate, APlayerStartAndACloseDuringTheWait) {
  KillOnExit left;
  ino_t old_program = Inode(program_);
  Wait wait;
  ASSERT_NO_FATAL_FAILURE(StartWaitingOnAnUpdateThatNeverComesUp(left, wait));

  // The window is drawn and answers: its page says the new version is on its way.
  EXPECT_EQ(invoke_bridge(*driver_, "app:name", nlohmann::json::object()),
            (nlohmann::json{{"ok", product().name}}));
  EXPECT_TRUE(driver_->wait_until(
      "document.body && document.body.innerText.includes('It opens again by itself')",
      std::chrono::seconds(10)));

  // A player's start hands over to the waiting launcher, leaving the new file alone.
  auto second = ChildProcess::start({program_.string(), "--token-file", token_file_.string()},
                                    UpdateEnvironment(), home_ / "second.log");
  ASSERT_TRUE(second);
  EXPECT_TRUE(WaitFor([&] { return !second->running(); }, std::chrono::seconds(30)))
      << Log("second.log");
  EXPECT_EQ(second->wait_for_exit(std::chrono::seconds(0)), 0) << Log("second.log");
  EXPECT_TRUE(std::filesystem::exists(wait.new_file));
  EXPECT_EQ(RunningPrograms(program_), std::set<pid_t>{wait.old_launcher});

  // The player closes the waiting launcher.
  driver_->delete_session();
  ASSERT_TRUE(WaitFor([&] { return !process_alive(wait.old_launcher); }, std::chrono::seconds(60)))
      << Log("driver.log");
  EXPECT_FALSE(process_alive(wait.new_launcher)) << "the new launcher runs on";
  EXPECT_FALSE(process_alive(wait.child)) << "the new launcher's child runs on";
  EXPECT_EQ(Inode(program_), old_program) << "the program file is another";
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"hearthdock"});
}

}  // namespace
}  // namespace hd::testing
