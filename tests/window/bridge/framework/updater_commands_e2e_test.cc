// The page's updater commands through the page bridge, against the local studio's feed of
// a launcher signed with the stock minisign at test time: the program replaced is a copy
// of a small program in a temporary folder, and the restart is the recording host's.
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <set>

#include "bridge/bridge_core.h"
#include "config/embedded_ui.h"
#include "encoding/base64.h"
#include "shell/shell_fixture.h"
#include "support/minisign_cli.h"

namespace hd::testing {
namespace {

using studio::UpdateFault;
using window::AppContext;
using window::BridgeCore;

// Plays a page that checks for, downloads and installs a launcher update, with the studio's feed
// behind it and a copied program as the thing replaced. The fixture stands in for the bridge's
// thread: work the bridge posts is queued under a lock, and RunUntil runs it on the test's thread
// until an awaited answer or state is there. Progress events come back through a poll that is
// opened again after each answer. An offer from a check is a resource the later calls name, and a
// download is another resource tied to that offer. The constants are the exact refusals the page
// must see.
constexpr const char* kBusy =
    "Finish the download or close the game first, then update the launcher.";
constexpr const char* kCheckFailed = "Couldn't check for launcher updates right now.";
constexpr const char* kUpToDate = "The launcher is already up to date.";
constexpr const char* kSecurity =
    "The launcher update didn't pass its security check, so it wasn't installed.";
constexpr const char* kNotDownloaded = "The launcher update didn't download. Try again later.";
// The handler number passed as `onEvent`; TakeDeliveries expects it on each event that comes back.
constexpr std::int64_t kChannel = 7;

// The build makes one small program per version; for "1.0.1" the path ends in
// tests/version-program-1.0.1.
Path BuiltProgram(const std::string& version) {
  return Path(HEARTHDOCK_BINARY_DIR) / "tests" / ("version-program-" + version);
}

// The window the updater commands never touch.
class NoWindow : public window::NativeWindow {
 public:
  window::WindowFacts facts() override { return {}; }
  std::vector<window::MonitorFacts> monitors() override { return {}; }
  std::optional<std::pair<double, double>> cursor_position() override { return std::nullopt; }
  void maximize() override {}
  void unmaximize() override {}
  void open_picker(const window::PickerOptions&, std::function<void(shell::Answer)>) override {}
  bool toggle_inspector() override { return false; }
  void popup_menu(const window::MenuView&, std::optional<std::pair<double, double>>,
                  MenuChosen) override {}
  void set_menu_bar(std::optional<window::MenuView>, MenuChosen) override {}
  void act(window::PredefinedItem, const nlohmann::json&) override {}
};

// The desktop's tray, which the updater commands never touch either.
class NoTray : public window::DesktopTray {
 public:
  Result<std::unique_ptr<window::DesktopTrayIcon>> add(const std::string&, const window::TrayLook&,
                                                       window::TrayCallbacks) override {
    return Error("no tray");
  }
};

// The test's thread acts as the bridge's thread, so `events_` and `poll_` need no lock. Other
// threads reach the fixture through two guarded places: the posted work, and the progress count
// that the studio's piece gate waits on.
class PageUpdater : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // A fatal failure in the base's SetUp returns from that function alone, so it has to be asked
    // for here before its members are used.
    if (HasFatalFailure()) return;
    cli_ = MinisignCli::create(home_ / "minisign");
    // The skip returns from SetUp with `bridge_` still null, which is the case TearDown tests for.
    if (!cli_) GTEST_SKIP() << "minisign is not installed";
    program_folder_ = home_ / "program";
    std::filesystem::create_directories(program_folder_);
    program_ = program_folder_ / "hearthdock";
    // The update replaces this file, so it is a copy; the built program stays as it is for the
    // other tests.
    std::filesystem::copy_file(BuiltProgram("1.0.1"), program_);
    original_ = read_text(program_);

    StartShell();
    // The program path and the updater settings are put in place before the bridge is built on
    // this context. The settings are the built-in ones with the public key exchanged for that of
    // the test's own minisign pair, so what Publish signs is accepted.
    context_->program_path = program_;
    auto settings = std::make_shared<UpdaterSettings>(builtin_updater_settings());
    settings->pubkey = encode_base64_standard(cli_->public_key_file());
    context_->updater_settings = settings;
    app_ = std::make_unique<AppContext>(window::build_app_context(window::embedded_asset_table()));
    // The posting function holds its own share of the queue, so work posted late still has a live
    // queue to land in. It may be called from any thread: it takes the lock and wakes RunUntil.
    bridge_ = std::make_unique<BridgeCore>(*app_, context_,
                                           std::make_shared<shell::Dispatcher>(context_), window_,
                                           tray_, [posted = posted_](std::function<void()> work) {
                                             std::lock_guard lock(posted->mutex);
                                             posted->work.push_back(std::move(work));
                                             posted->changed.notify_all();
                                           });
    // The key is taken first and the page forgotten after it; the test that loads a new document
    // repeats these steps in this order. Each message sent from then on carries this key.
    key_ = bridge_->key_for_next_page().value();
    bridge_->forget_page();
    Poll();
  }

  // Runs after a skipped or failed SetUp too, hence the check for a bridge. Forgetting the page
  // lets go of a held download, and RunUntil then runs the posted work that ends it.
  void TearDown() override {
    // No update may still wait for the page when the test's folders go.
    if (bridge_) {
      bridge_->forget_page();
      RunUntil([this] { return !State().updating_launcher; });
    }
  }

  // Publishes these bytes as `version`, signed by the stock tool.
  void Publish(const std::string& version, const std::string& bytes,
               studio::LauncherReleaseOptions options = {}) {
    Path file = home_ / ("launcher-" + version);
    write_text(file, bytes);
    // A caller may bring its own signature; otherwise the file is signed with the text "version:"
    // and the version, for example version:1.0.2. Publishing a version again overwrites its file
    // and signs the new bytes.
    if (!options.signature) options.signature = cli_->sign(file, "version:" + version);
    Status published = studio_->publish_launcher(Environment::Production, version, file, options);
    ASSERT_TRUE(published.ok()) << published.error().chain();
  }

  // A program this machine would run: the built one's ELF header, then filler.
  std::string NewProgram(std::size_t size = 3500) {
    // An ELF64 header is 64 bytes, so the default of 3500 is that header and 3436 filler bytes.
    // The result is the same on each call, which lets tests compare the installed file with a
    // fresh NewProgram().
    std::string program = read_text(BuiltProgram("1.0.2")).substr(0, 64);
    program.resize(size, 'p');
    return program;
  }

  // Runs the work posted to the bridge's thread until `done` holds (or 30 s passed),
  // gathering the page's event deliveries meanwhile.
  bool RunUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(posted_->mutex);
        // The queue is emptied into a local one and the lock released before anything runs,
        // because a work item may post more work or even call RunUntil itself.
        work.swap(posted_->work);
      }
      for (auto& item : work) item();
      TakeDeliveries();
      // `work` still holds the items just run, so this goes round again until a pass finds nothing
      // queued; `done` is asked only then.
      if (!work.empty()) continue;
      if (done()) return true;
      std::unique_lock lock(posted_->mutex);
      // The predicate catches work posted since the swap. Nothing but posted work wakes the wait,
      // so a condition that turns true without any is noticed only at the deadline, by the last
      // call of `done`.
      if (!posted_->changed.wait_until(lock, deadline, [this] { return !posted_->work.empty(); })) {
        return done();
      }
    }
  }

  // Sends the call; its answer arrives in the returned list.
  std::shared_ptr<std::vector<nlohmann::json>> Start(
      const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    // The callback shares ownership of the list, so an answer that comes after the caller has let
    // go of it still has somewhere to go.
    auto answers = std::make_shared<std::vector<nlohmann::json>>();
    bridge_->on_message(
        "hearthdock://app/index.html",
        nlohmann::json{{"key", key_}, {"command", command}, {"args", args}}.dump(),
        [answers](const std::string& json) { answers->push_back(nlohmann::json::parse(json)); });
    return answers;
  }

  // Checks that there is an answer and no second one. It has a value to return, so it uses EXPECT
  // and gives null JSON when no answer came in time.
  nlohmann::json Wait(const std::shared_ptr<std::vector<nlohmann::json>>& answers) {
    EXPECT_TRUE(RunUntil([&] { return !answers->empty(); })) << "no answer";
    EXPECT_LE(answers->size(), 1u);
    return answers->empty() ? nlohmann::json() : answers->front();
  }

  // This hides the base's function of the same name; tests that want the launcher's own commands
  // write ShellFixture::Call.
  nlohmann::json Call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return Wait(Start(command, std::move(args)));
  }

  // The offered update's metadata.
  nlohmann::json Check() {
    // Expects an offer: a null answer or a refusal fails the test here and hands back null. Tests
    // that await either use Call("updater:check") directly.
    nlohmann::json answer = Call("updater:check");
    EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_object()) << answer.dump();
    return answer["ok"];
  }

  void Poll() {
    // Each poll gets its own list, and the callback holds that list instead of the member, so a
    // late answer to an earlier poll cannot be taken for one to the current poll.
    poll_ = std::make_shared<std::vector<nlohmann::json>>();
    auto answers = poll_;
    bridge_->on_message(
        "hearthdock://app/index.html", nlohmann::json{{"key", key_}, {"poll", true}}.dump(),
        [answers](const std::string& json) { answers->push_back(nlohmann::json::parse(json)); });
  }

  // Called from RunUntil after each batch of work. An answered poll can carry several deliveries;
  // they are kept in order, and then a new poll is opened, without which no further event would
  // arrive.
  void TakeDeliveries() {
    if (!poll_ || poll_->empty()) return;
    for (const nlohmann::json& delivery : poll_->front()["ok"]) {
      EXPECT_EQ(delivery["handler"], kChannel);
      events_.push_back(delivery["event"]);
      // The count alone is shared with the thread waiting in WaitForProgress, so the lock covers
      // it and not the event list.
      std::lock_guard lock(progress_mutex_);
      if (delivery["event"]["event"] == "Progress") ++progress_seen_;
      progress_changed_.notify_all();
    }
    Poll();
  }

  // For the studio's piece gate: holds the next piece back until the page heard of the
  // ones before.
  void WaitForProgress(std::size_t pieces) {
    std::unique_lock lock(progress_mutex_);
    // Piece 0 passes at once, as 0 events are enough; piece 1 waits for one event and piece 2 for
    // two. This keeps pieces from running together into one event. After 30 s the piece is let
    // through regardless, so a missing event fails the test instead of hanging it.
    progress_changed_.wait_for(lock, std::chrono::seconds(30),
                               [&] { return progress_seen_ >= pieces; });
  }

  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(program_folder_)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  void ExpectUnchanged() {
    // Compared inside EXPECT_TRUE so that a difference does not print two binaries. The folder is
    // checked as well, so a temporary file left beside the program also fails.
    EXPECT_TRUE(read_text(program_) == original_) << "the program file changed";
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"hearthdock"});
  }

  static nlohmann::json Refusal(const std::string& text) { return {{"err", text}}; }

  // A type of its own behind a shared pointer, since the bridge's posting function may outlive a
  // single call and runs on other threads.
  struct Posted {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> work;
  };
  std::shared_ptr<Posted> posted_ = std::make_shared<Posted>();
  std::optional<MinisignCli> cli_;
  Path program_folder_, program_;
  std::string original_;
  std::unique_ptr<AppContext> app_;
  NoWindow window_;
  NoTray tray_;
  // Members are destroyed in reverse order, so the bridge goes before the app, window and tray
  // declared above it, which it was built on.
  std::unique_ptr<BridgeCore> bridge_;
  std::string key_;
  std::shared_ptr<std::vector<nlohmann::json>> poll_;
  std::vector<nlohmann::json> events_;
  std::mutex progress_mutex_;
  std::condition_variable progress_changed_;
  // It grows through the whole test and is not set back, so WaitForProgress paces only the first
  // gated download of a test.
  std::size_t progress_seen_ = 0;
};

TEST_F(PageUpdater, CheckAnswersTheOfferedVersionDateAndNotesOrNull) {
  // The options are notes, signature and date in that order; the empty signature leaves the
  // signing to Publish.
  Publish("1.0.2", NewProgram(), {"Faster start.", std::nullopt, "2025-05-01T12:00:00Z"});
  nlohmann::json offer = Check();
  ASSERT_TRUE(offer["rid"].is_number_unsigned()) << offer.dump();
  std::string url = "http://media.studio.test/qmw-launcher/1.0.2/hearthdock";
  // The resource id and the signature are copied from the offer itself, so this comparison proves
  // their place and not their value; the other fields are compared with known ones.
  EXPECT_EQ(offer,
            (nlohmann::json{
                {"rid", offer["rid"]},
                {"currentVersion", "1.0.1"},
                {"version", "1.0.2"},
                {"date", "2025-05-01T12:00:00Z"},
                {"body", "Faster start."},
                {"rawJson",
                 {{"version", "1.0.2"},
                  {"notes", "Faster start."},
                  {"date", "2025-05-01T12:00:00Z"},
                  {"linux-x86_64",
                   {{"url", url}, {"signature", offer["rawJson"]["linux-x86_64"]["signature"]}}}}},
            }));
  Publish("1.0.3", NewProgram());
  // Without the lapse the check would repeat the 1.0.2 answer, which stands for a while after it
  // was given.
  LetTheLastLauncherCheckLapse();
  nlohmann::json bare = Check();
  EXPECT_TRUE(bare["date"].is_null() && bare["body"].is_null()) << bare.dump();

  // The running program is 1.0.1, so these are the same version, an older one and one with just
  // two numbers; each gives null, not an offer.
  for (const char* version : {"1.0.1", "1.0.0", "0.9"}) {
    SCOPED_TRACE(version);
    Publish(version, NewProgram());
    LetTheLastLauncherCheckLapse();
    EXPECT_EQ(Call("updater:check"), (nlohmann::json{{"ok", nullptr}}));
    // The page's wish does not make the launcher go back.
    LetTheLastLauncherCheckLapse();
    EXPECT_EQ(Call("updater:check", {{"allowDowngrades", true}}),
              (nlohmann::json{{"ok", nullptr}}));
  }
  studio_->add_fault(UpdateFault::feed_reply(500, "oops"));
  LetTheLastLauncherCheckLapse();
  EXPECT_EQ(Call("updater:check"), Refusal(kCheckFailed));
}

TEST_F(PageUpdater, DownloadAndInstallReplacesTheLauncherWithTheSetsProgressEvents) {
  Publish("1.0.2", NewProgram());
  studio_->add_fault(UpdateFault::pieces({1000, 2000, 500}));
  // With the gate, the three pieces are reported one by one, and the sizes expected below add up
  // to the full length: 1000 + 2000 + 500 = 3500.
  studio_->set_piece_gate([this](std::size_t index) { WaitForProgress(index); });
  nlohmann::json offer = Check();
  EXPECT_EQ(Call("updater:download_and_install", {{"rid", offer["rid"]}, {"onEvent", kChannel}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(read_text(program_), NewProgram());
  EXPECT_EQ(host_->window_calls(), std::vector<std::string>{"restart"});
  // The call's answer can come before the last events do, so the test runs on until all five have
  // been delivered.
  RunUntil([this] { return events_.size() >= 5; });
  EXPECT_EQ(nlohmann::json(events_), nlohmann::json::parse(R"([
              {"event": "Started", "data": {"contentLength": 3500}},
              {"event": "Progress", "data": {"chunkLength": 1000}},
              {"event": "Progress", "data": {"chunkLength": 2000}},
              {"event": "Progress", "data": {"chunkLength": 500}},
              {"event": "Finished"}])"));
  // The page's download is the page's: the launcher's own update screen hears nothing.
  EXPECT_TRUE(host_->payloads("launcher-update-progress").empty());
}

TEST_F(PageUpdater, ADownloadWaitsForInstallAsTheOneUpdateThatRuns) {
  Publish("1.0.2", NewProgram());
  // The reply gives no length, so the Started event must carry null for it.
  studio_->add_fault(UpdateFault::no_length());
  nlohmann::json offer = Check();
  nlohmann::json bytes = Call("updater:download", {{"rid", offer["rid"]}, {"onEvent", kChannel}});
  ASSERT_TRUE(bytes.contains("ok") && bytes["ok"].is_number_unsigned()) << bytes.dump();
  // Downloaded and checked, not installed yet.
  EXPECT_TRUE(read_text(program_) == original_);
  EXPECT_TRUE(host_->window_calls().empty());
  EXPECT_EQ(events_.front(),
            (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
  EXPECT_EQ(events_.back(), (nlohmann::json{{"event", "Finished"}}));

  // Meanwhile no other update runs, the page's or the launcher's own.
  EXPECT_EQ(Call("updater:download_and_install", {{"rid", offer["rid"]}, {"onEvent", kChannel}}),
            Refusal(kBusy));
  // A check is still answered while a download waits; it gives a second resource id for the same
  // release, used below to try the download with the wrong offer.
  nlohmann::json second = Check();
  EXPECT_EQ(Call("updater:download_and_install", {{"rid", second["rid"]}, {"onEvent", kChannel}}),
            Refusal(kBusy));
  EXPECT_EQ(ShellFixture::Call("install_launcher_update").refusal, kBusy);

  // A download belongs to the offer it was made from. Under the second offer its id counts as
  // invalid, and the attempt does not use it up, as the install right after it succeeds.
  EXPECT_EQ(Call("updater:install", {{"updateRid", second["rid"]}, {"bytesRid", bytes["ok"]}}),
            Refusal("The resource id " + bytes["ok"].dump() + " is invalid."));
  EXPECT_EQ(Call("updater:install", {{"updateRid", offer["rid"]}, {"bytesRid", bytes["ok"]}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(read_text(program_), NewProgram());
  EXPECT_EQ(host_->window_calls(), std::vector<std::string>{"restart"});
  // An installed download is gone.
  EXPECT_EQ(Call("updater:install", {{"updateRid", offer["rid"]}, {"bytesRid", bytes["ok"]}}),
            Refusal("The resource id " + bytes["ok"].dump() + " is invalid."));
}

// The page downloads the release it was shown: a feed that moved on meanwhile gets its
// newer release neither downloaded nor installed.
TEST_F(PageUpdater, ADownloadIsOfTheReleaseTheCheckOfferedOnly) {
  Publish("1.0.2", NewProgram());
  nlohmann::json offer = Check();
  ASSERT_EQ(offer["version"], "1.0.2");
  // No lapse follows, and none is needed: the download looks at the feed as it is now, finds 3.0.0
  // where 1.0.2 was offered, and refuses.
  Publish("3.0.0", NewProgram(4000));
  for (const char* command : {"updater:download", "updater:download_and_install"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Call(command, {{"rid", offer["rid"]}, {"onEvent", kChannel}}),
              Refusal(kNotDownloaded));
    ExpectUnchanged();
    EXPECT_TRUE(host_->window_calls().empty());
  }
  auto updates = studio_->traffic().updates;
  // The newer program's address was not requested even once, so the refusal came before any
  // download.
  EXPECT_EQ(updates.count("media.studio.test/qmw-launcher/3.0.0/hearthdock"), 0u);
  // The release shown once more: downloaded and installed.
  Publish("1.0.2", NewProgram(3000));
  LetTheLastLauncherCheckLapse();
  // 3000 bytes instead of 3500, so the comparison below can tell this release from the first
  // 1.0.2.
  EXPECT_EQ(Call("updater:download_and_install", {{"rid", Check()["rid"]}, {"onEvent", kChannel}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(read_text(program_), NewProgram(3000));
}

// Checks that arrive while one is in flight share its answer: one feed request, however
// many the page sends at once, and every call answered.
TEST_F(PageUpdater, ChecksInFlightShareOneFeedRequest) {
  Publish("1.0.2", NewProgram());
  constexpr int kChecks = 300;
  std::promise<void> release_feed;
  std::shared_future<void> released = release_feed.get_future().share();
  std::promise<void> feed_asked;
  std::atomic<int> gated{0};
  studio_->set_feed_gate([&, released] {
    // A promise may be set once, so only the first request to reach the gate sets it; the count
    // shows afterwards whether there were more.
    if (gated++ == 0) feed_asked.set_value();
    released.wait();
  });
  std::vector<std::shared_ptr<std::vector<nlohmann::json>>> answers;
  answers.push_back(Start("updater:check"));
  // The first request is now held at the gate, so the 299 checks that follow are sure to arrive
  // while it is in flight.
  feed_asked.get_future().wait();
  for (int i = 1; i < kChecks; ++i) answers.push_back(Start("updater:check"));
  release_feed.set_value();
  RunUntil([&] {
    for (const auto& answer : answers) {
      if (answer->empty()) return false;
    }
    return true;
  });
  std::set<nlohmann::json> rids;
  for (const auto& answer : answers) {
    ASSERT_EQ(answer->size(), 1u);
    const nlohmann::json& got = answer->front();
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_EQ(got["ok"]["version"], "1.0.2");
    rids.insert(got["ok"]["rid"]);
  }
  // One answer is shared, but each call registers its own offer: 300 checks give 300 different
  // ids, so closing one does not touch another.
  EXPECT_EQ(rids.size(), static_cast<std::size_t>(kChecks)) << "each call its own resource";
  // The gate refers to locals of this test, so it is taken out before they go.
  studio_->set_feed_gate(nullptr);
  EXPECT_EQ(gated.load(), 1) << "the feed was asked more than once";
  EXPECT_EQ(studio_->traffic().updates["media.studio.test/qmw-launcher/latest.json"], 1u);
}

// Checks one after another within a minute of the last answer get that answer, a failure
// too: however the page loops, the feed hears from the launcher once a minute at most.
TEST_F(PageUpdater, ChecksWithinAMinuteOfTheLastAnswerGetThatAnswer) {
  Publish("1.0.2", NewProgram());
  auto feed_requests = [this] {
    return studio_->traffic().updates["media.studio.test/qmw-launcher/latest.json"];
  };
  std::set<nlohmann::json> rids;
  for (int i = 0; i < 300; ++i) {
    nlohmann::json offer = Check();
    ASSERT_EQ(offer["version"], "1.0.2") << i;
    rids.insert(offer["rid"]);
  }
  EXPECT_EQ(feed_requests(), 1u);
  EXPECT_EQ(rids.size(), 300u) << "each call its own resource";
  // The launcher's own command shares the answer too.
  EXPECT_EQ(ShellFixture::Call("check_launcher_update").value["version"], "1.0.2");
  EXPECT_EQ(feed_requests(), 1u);

  Publish("1.0.3", NewProgram());
  // Tries the edge exactly: one nanosecond short of the period the old answer still stands, and
  // one nanosecond later the feed is asked again.
  PassTime(shell::kLauncherCheckStandsFor - std::chrono::nanoseconds(1));
  EXPECT_EQ(Check()["version"], "1.0.2") << "the feed was asked within the minute";
  PassTime(std::chrono::nanoseconds(1));
  EXPECT_EQ(Check()["version"], "1.0.3");
  EXPECT_EQ(feed_requests(), 2u);

  // A failed check stands as long.
  studio_->add_fault(UpdateFault::feed_reply(500, "oops"));
  LetTheLastLauncherCheckLapse();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Call("updater:check"), Refusal(kCheckFailed)) << i;
  // Fifty failing checks cost one request: two before, and this one makes three.
  EXPECT_EQ(feed_requests(), 3u);
  studio_->clear_faults();
  // The feed works again, yet the stored failure is still the answer until it lapses.
  EXPECT_EQ(Call("updater:check"), Refusal(kCheckFailed));
  LetTheLastLauncherCheckLapse();
  EXPECT_EQ(Check()["version"], "1.0.3");
  EXPECT_EQ(feed_requests(), 4u);
}

TEST_F(PageUpdater, KeepsEveryRefusalOfTheLaunchersOwnUpdate) {
  Publish("1.0.2", NewProgram());
  nlohmann::json offer = Check();
  nlohmann::json args = {{"rid", offer["rid"]}, {"onEvent", kChannel}};
  {
    // The inner braces give the lock back before the next command runs; the game stays marked as
    // running until it is reset below.
    auto lock = State().running();
    *lock = kGame;
  }
  EXPECT_EQ(Call("updater:download", args), Refusal(kBusy));
  EXPECT_EQ(Call("updater:download_and_install", args), Refusal(kBusy));
  {
    auto lock = State().running();
    lock->reset();
  }
  // A game started between the download and the install keeps its launcher.
  nlohmann::json bytes = Call("updater:download", args);
  ASSERT_TRUE(bytes.contains("ok")) << bytes.dump();
  {
    // This time the game is marked as being installed and not as running; either state refuses the
    // update.
    auto lock = State().installing();
    *lock = kGame;
  }
  EXPECT_EQ(Call("updater:install", {{"updateRid", offer["rid"]}, {"bytesRid", bytes["ok"]}}),
            Refusal(kBusy));
  {
    auto lock = State().installing();
    lock->reset();
  }
  ExpectUnchanged();

  // Signed with a key the launcher does not trust (the studio's own).
  Path file = home_ / "unsigned";
  write_text(file, NewProgram());
  // Published past the helper, with no signature given, so the test's minisign key did not sign
  // it.
  ASSERT_TRUE(studio_->publish_launcher(Environment::Production, "1.0.2", file).ok());
  // A release published anew is another release: the page checks for it first.
  LetTheLastLauncherCheckLapse();
  args["rid"] = Check()["rid"];
  // A security refusal and not kBusy, so the download whose install was refused above no longer
  // holds the updater.
  EXPECT_EQ(Call("updater:download_and_install", args), Refusal(kSecurity));
  // Tampered on the way.
  Publish("1.0.2", NewProgram());
  LetTheLastLauncherCheckLapse();
  args["rid"] = Check()["rid"];
  // The fault is added after the check, so the offer is a good one and the damage lies in the
  // program's bytes alone.
  studio_->add_fault(UpdateFault::tampered_program());
  EXPECT_EQ(Call("updater:download", args), Refusal(kSecurity));
  studio_->clear_faults();
  studio_->add_fault(UpdateFault::answer(404));
  EXPECT_EQ(Call("updater:download_and_install", args), Refusal(kNotDownloaded));
  studio_->clear_faults();
  // The feed moved back since the check.
  Publish("1.0.1", NewProgram());
  // The offer was for 1.0.2, but the download reads the feed anew and finds 1.0.1, the version
  // already running.
  EXPECT_EQ(Call("updater:download_and_install", args), Refusal(kUpToDate));
  ExpectUnchanged();
  EXPECT_TRUE(host_->window_calls().empty());
}

TEST_F(PageUpdater, ADownloadThePageLetsGoOfIsNeverInstalled) {
  Publish("1.0.2", NewProgram());
  struct Case {
    const char* name;
    // `bytes` is the resource id of the finished download, not its contents.
    std::function<void(const nlohmann::json& offer, const nlohmann::json& bytes)> let_go;
  };
  const Case cases[] = {
      {"the download closed",
       [this](const nlohmann::json&, const nlohmann::json& bytes) {
         EXPECT_EQ(Call("resources:close", {{"rid", bytes}}), (nlohmann::json{{"ok", nullptr}}));
       }},
      {"the update closed",
       [this](const nlohmann::json& offer, const nlohmann::json&) {
         EXPECT_EQ(Call("resources:close", {{"rid", offer["rid"]}}),
                   (nlohmann::json{{"ok", nullptr}}));
       }},
      {"a new document",
       [this](const nlohmann::json&, const nlohmann::json&) {
         // A new document means a new key and a new poll; calls sent with the earlier key would
         // belong to the page that is gone.
         key_ = bridge_->key_for_next_page().value();
         bridge_->forget_page();
         Poll();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json offer = Check();
    nlohmann::json bytes = Call("updater:download", {{"rid", offer["rid"]}, {"onEvent", kChannel}});
    ASSERT_TRUE(bytes.contains("ok")) << bytes.dump();
    c.let_go(offer, bytes["ok"]);
    // Closing may end the update through posted work, so the flag is awaited; the next round's
    // download would be refused as busy while it is set.
    ASSERT_TRUE(RunUntil([this] { return !State().updating_launcher; }));
    ExpectUnchanged();
    EXPECT_TRUE(host_->window_calls().empty());
  }
  // Letting go during the download answers the download itself.
  studio_->add_fault(UpdateFault::pieces({1000, 2000, 500}));
  nlohmann::json offer = Check();
  std::promise<void> closed;
  studio_->set_piece_gate([&](std::size_t index) {
    // Piece 0 goes out freely and the close happens before piece 1, so the download is stopped
    // with part of its bytes sent.
    if (index != 1) return;
    // Closed on the bridge's thread, as the page would, before the rest arrives.
    {
      std::lock_guard lock(posted_->mutex);
      // This runs inside the RunUntil of the outer Wait, and its Call starts another one. That
      // works because the queue was swapped out and its lock released before the item ran.
      posted_->work.push_back([&] {
        Call("resources:close", {{"rid", offer["rid"]}});
        closed.set_value();
      });
      posted_->changed.notify_all();
    }
    // Holds the studio's piece back until the close has been answered; otherwise the rest could
    // arrive first and the download finish.
    closed.get_future().wait();
  });
  auto download = Start("updater:download", {{"rid", offer["rid"]}, {"onEvent", kChannel}});
  EXPECT_EQ(Wait(download), Refusal(kNotDownloaded));
  ExpectUnchanged();
  // The update that ended lets the next one run.
  studio_->clear_faults();
  nlohmann::json next = Check();
  EXPECT_EQ(Call("updater:download_and_install", {{"rid", next["rid"]}, {"onEvent", kChannel}}),
            (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(read_text(program_), NewProgram());
}

TEST_F(PageUpdater, RefusesArgumentsOfTheWrongType) {
  struct Case {
    const char* command;
    nlohmann::json args;
    // The argument the refusal must name. The ids given with the right type match no resource, so
    // these cases also show that types are checked before ids are looked up.
    const char* key;
  } cases[] = {
      {"updater:check", {{"headers", "x"}}, "headers"},
      {"updater:check", {{"headers", {{"a", 1}}}}, "headers"},
      {"updater:check", {{"timeout", -1}}, "timeout"},
      {"updater:check", {{"proxy", 1}}, "proxy"},
      {"updater:check", {{"target", false}}, "target"},
      {"updater:check", {{"allowDowngrades", "yes"}}, "allowDowngrades"},
      {"updater:download", {{"onEvent", kChannel}}, "rid"},
      {"updater:download", {{"rid", "1"}, {"onEvent", kChannel}}, "rid"},
      {"updater:download", {{"rid", 1}}, "onEvent"},
      {"updater:download", {{"rid", 1}, {"onEvent", kChannel}, {"timeout", "5"}}, "timeout"},
      {"updater:download_and_install", {{"rid", 1}, {"onEvent", "c"}}, "onEvent"},
      {"updater:install", {{"bytesRid", 2}}, "updateRid"},
      {"updater:install", {{"updateRid", 1}, {"bytesRid", -2}}, "bytesRid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    EXPECT_EQ(Call(c.command, c.args),
              Refusal("invalid args `" + std::string(c.key) + "` for command " + c.command +
                      ": missing or of the wrong type"));
  }
  EXPECT_EQ(Call("updater:download", {{"rid", 99}, {"onEvent", kChannel}}),
            Refusal("The resource id 99 is invalid."));
  // Both ids are unknown; the refusal names 99, so the update is looked up before its bytes.
  EXPECT_EQ(Call("updater:install", {{"updateRid", 99}, {"bytesRid", 98}}),
            Refusal("The resource id 99 is invalid."));
  EXPECT_EQ(studio_->traffic().updates.size(), 0u) << "no feed is asked for a refused call";
}

}  // namespace
}  // namespace hd::testing
