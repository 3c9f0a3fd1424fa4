// The launcher's own update in the real program: a copy of the built window in a folder of
// its own, the local studio's feed offering a newer launcher signed with the stock
// minisign at test time, and the page's start-up installing it. A signed update that does
// not come up must leave the player the launcher they had.
#include <signal.h>

#include <set>

#include "encoding/base64.h"
#include "support/minisign_cli.h"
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
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0) continue;
    found.insert(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

Path BuiltTestFile(const std::string& name) { return Path(HEARTHDOCK_BINARY_DIR) / "tests" / name; }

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

  std::vector<std::string> UpdateEnvironment() const {
    std::vector<std::string> environment = ChildEnvironment();
    set_environment_entry(environment, "HEARTHDOCK_TEST_UPDATE_KEY",
                          encode_base64_standard(cli_->public_key_file()));
    return environment;
  }

  // The copy under WebDriver; its page updates the launcher as it starts.
  void StartDriven() {
    driver_ = WebDriver::start(UpdateEnvironment(), home_ / "driver.log");
    ASSERT_TRUE(driver_) << "WebKitWebDriver did not start";
    ASSERT_TRUE(driver_->new_session(program_.string(),
                                     {"--automation", "--token-file", token_file_.string()}))
        << driver_->last_error << "\n"
        << Log("driver.log");
  }

  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  std::optional<MinisignCli> cli_;
  Path folder_, program_;
  std::string original_;
  std::unique_ptr<WebDriver> driver_;
};

struct BrokenUpdate {
  const char* name;
  std::function<std::string(const std::string& launcher)> bytes;
};

void PrintTo(const BrokenUpdate& update, std::ostream* out) { *out << update.name; }

class BrokenLauncherUpdate : public RealLauncherUpdate,
                             public ::testing::WithParamInterface<BrokenUpdate> {};

TEST_P(BrokenLauncherUpdate, LeavesThePlayerTheLauncherTheyHad) {
  Publish("1.0.2", GetParam().bytes(original_));
  StartDriven();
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
  EXPECT_EQ(FindWindows().size(), 1u);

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
    ::testing::Values(BrokenUpdate{"ExitsAtOnce",
                                   [](const std::string&) {
                                     return read_text(BuiltTestFile("version-program-1.0.2"));
                                   }},
                      BrokenUpdate{"MissesASharedLibrary",
                                   [](const std::string&) {
                                     return read_text(BuiltTestFile("needs-absent-library"));
                                   }},
                      BrokenUpdate{"IsASharedLibrary",
                                   [](const std::string&) {
                                     return read_text(BuiltTestFile("libhearthdock-absent.so"));
                                   }},
                      BrokenUpdate{
                          "IsCutShort",
                          // Its first megabyte: the code it loads lies
                          // beyond (a half would still hold all of it).
                          [](const std::string& launcher) { return launcher.substr(0, 1 << 20); }}),
    [](const ::testing::TestParamInfo<BrokenUpdate>& form) {
      return std::string(form.param.name);
    });

TEST_F(RealLauncherUpdate, AnUpdateThatComesUpReplacesTheLauncherAndTheOldOneEnds) {
  Publish("1.0.2", original_);
  StartDriven();
  std::set<pid_t> first;
  ASSERT_TRUE(WaitFor([&] { return !(first = RunningPrograms(program_)).empty(); },
                      std::chrono::seconds(30)));
  ASSERT_EQ(first.size(), 1u);
  pid_t old_launcher = *first.begin();
  // The old launcher ends once the new one shows its window; the new one is offered
  // nothing newer.
  ASSERT_TRUE(WaitFor([&] { return RunningPrograms(program_).count(old_launcher) == 0; },
                      std::chrono::seconds(90)))
      << Log("driver.log");
  Publish("1.0.1", original_);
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
  EXPECT_EQ(Log("driver.log").find("did not come up"), std::string::npos) << Log("driver.log");
}

}  // namespace
}  // namespace hd::testing
