// A player's way through the real window, driven by WebDriver against the local studio:
// the library, an install to its end, a game started and ended, uninstalling, a pause
// after an install that failed, and the browser sign-in through a stand-in browser.
#include "state/folders.h"
#include "support/keyring_session.h"
#include "support/random_bytes.h"
#include "window_fixture.h"

namespace hd::testing {
namespace {

class PlayerFlows : public WindowFixture {
 protected:
  void Drive(std::vector<std::string> args) {
    std::vector<std::string> environment = ChildEnvironment();
    // A stand-in browser: fetches the sign-in page, which approves at once.
    Path bin = home_ / "bin";
    std::filesystem::create_directories(bin);
    write_text(bin / "xdg-open", "#!/bin/sh\nexec curl -s -L -o /dev/null \"$1\"\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    set_environment_entry(environment, "PATH",
                          bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    driver_ = WebDriver::start(environment, home_ / "driver.log");
    ASSERT_TRUE(driver_) << "WebKitWebDriver did not start";
    args.insert(args.begin(), "--automation");
    ASSERT_TRUE(driver_->new_session(HEARTHDOCK_WINDOW_PROGRAM, args))
        << driver_->last_error << "\n"
        << Log("driver.log");
    // Records the shell's events as the page receives them.
    driver_->execute(
        "window.seen = []; const ipc = window.__hearthdock_ipc;"
        "for (const name of ['install-done', 'install-error', 'game-exited']) {"
        "  ipc.invoke('event:listen', {event: name, target: {kind: 'Any'},"
        "    handler: ipc.callback((e) => window.seen.push(e))});"
        "} return true;");
  }

  void Expect(const std::string& expression, int seconds = 60) {
    EXPECT_TRUE(driver_->wait_until(expression, std::chrono::seconds(seconds)))
        << expression << "\n"
        << driver_->execute("return document.body.innerText;").dump();
  }

  void Click(const std::string& selector) {
    Expect("document.querySelector('" + selector + "') && !document.querySelector('" + selector +
           "').disabled");
    driver_->execute("document.querySelector(arguments[0]).click(); return true;", {selector});
  }
};

TEST_F(PlayerFlows, InstallsPlaysAndUninstallsTheCataloguesGame) {
  Drive({"--token-file", token_file_.string()});
  Expect("document.querySelector('.library button[data-game=\"hollow\"]')");
  Expect("document.querySelector('.library').innerText.includes('Hollow')");
  Path game_file = library_dir() / "Hollow" / "bin" / "hollow.sh";

  Click("#install");
  Expect("document.getElementById('install-progress')", 10);
  Expect("window.seen.some((e) => e.event === 'install-done')", 120);
  Expect("document.getElementById('play')");
  EXPECT_TRUE(std::filesystem::exists(game_file));

  Click("#play");
  Expect("window.seen.some((e) => e.event === 'game-exited' && e.payload.game === 'hollow')");
  nlohmann::json exited =
      driver_->execute("return window.seen.find((e) => e.event === 'game-exited').payload;");
  EXPECT_EQ(exited["code"], 0) << exited.dump();
  Expect("document.getElementById('play') && !document.getElementById('play').disabled");

  Click("#uninstall");
  Click("[data-answer=yes]");
  Expect("document.getElementById('install')");
  EXPECT_FALSE(std::filesystem::exists(game_file));
}

TEST_F(PlayerFlows, PauseHoldsTheInstallAfterOneThatFailed) {
  // A build of more chunks than downloads in flight; every chunk of its big file but the
  // first arrives spoilt, so the first install fails with that file half written.
  studio::PublishedBuild build = Publish("b2", {{"bin/hollow.sh", "#!/bin/sh\necho b2\n"},
                                                {"data/big.pak", random_bytes(24 << 20, 31)}});
  const ManifestFile* big = nullptr;
  for (const ManifestFile& file : build.manifest.files) {
    if (file.path == "data/big.pak") big = &file;
  }
  ASSERT_NE(big, nullptr);
  ASSERT_GT(big->chunks.size(), 16u);
  for (std::size_t i = 1; i < big->chunks.size(); ++i)
    studio_->add_fault(studio::ContentFault::corrupt(big->chunks[i].key));

  Drive({"--token-file", token_file_.string()});
  // The player presses Pause as soon as the second install reports a download; the bar's
  // width is noted at every change.
  driver_->execute(
      "window.pauseOnDownload = false; window.widths = [];"
      "const ipc = window.__hearthdock_ipc;"
      "ipc.invoke('event:listen', {event: 'install-progress', target: {kind: 'Any'},"
      "  handler: ipc.callback((e) => {"
      "    if (window.pauseOnDownload && e.payload.progress.phase === 'downloading') {"
      "      window.pauseOnDownload = false; document.getElementById('pause').click();"
      "    }"
      "  })});"
      "new MutationObserver(() => {"
      "  const bar = document.querySelector('#install-progress .bar i');"
      "  const label = document.querySelector('#install-progress .meta span');"
      "  if (bar) window.widths.push([label ? label.textContent.split(' · ')[0] : '',"
      "                               parseFloat(bar.style.width)]);"
      "}).observe(document, {subtree: true, childList: true, attributes: true});"
      "return true;");
  Click("#install");
  Expect("window.seen.some((e) => e.event === 'install-error')", 120);

  studio_->clear_faults();
  // Chunks slow enough that the page's Pause reaches the shell while they still come: a
  // pause pressed after the run's last checkpoint cannot hold it.
  studio_->add_fault(
      studio::ContentFault::delayed(std::chrono::milliseconds(500)).of(studio::ObjectKind::Chunk));
  studio_->reset_traffic();
  driver_->execute("window.pauseOnDownload = true; window.widths = []; return true;");
  Click("#install");
  Expect(
      "document.getElementById('pause') && document.getElementById('pause').textContent === "
      "'Resume' && document.querySelector('#install-progress .meta span').textContent"
      ".endsWith(' · paused')");
  // The page's pause travels to the shell while downloads go on, so how many requests
  // came before it took hold is not fixed here (the engine's tests count them); the run
  // holds short of its end.
  EXPECT_FALSE(
      driver_->execute("return window.seen.some((e) => e.event === 'install-done');").get<bool>());

  Click("#pause");
  Expect("window.seen.some((e) => e.event === 'install-done')", 120);
  studio::Traffic traffic = studio_->traffic();
  EXPECT_EQ(traffic.chunks.served, big->chunks.size() - 1);
  EXPECT_EQ(traffic.most_requests_per_object(), 1u);
  // Within one step the bar never goes back; each step starts from its own figure.
  nlohmann::json widths = driver_->execute("return window.widths;");
  ASSERT_FALSE(widths.empty());
  for (std::size_t i = 1; i < widths.size(); ++i) {
    if (widths[i][0] != widths[i - 1][0]) continue;
    EXPECT_GE(widths[i][1].get<double>(), widths[i - 1][1].get<double>()) << widths.dump();
  }
}

// The journey that took the launcher down at the start of an install: a slow studio, the
// page's calls in flight while installs start, pause, resume and stop, and before each
// install a quiet spell longer than WebKit keeps the engine context it reads answers in
// (ten seconds without a message). The event poll that stood through the spell is answered
// by the install's first event. No hook reaches WebKit's own timer, so the spell is sat out.
TEST_F(PlayerFlows, InstallsAfterQuietSpellsWithCallsInFlightOnASlowStudio) {
  constexpr int kRounds = 3;
  constexpr auto kQuietSpell = std::chrono::seconds(11);
  Publish("b2", {{"bin/hollow.sh", "#!/bin/sh\necho b2\n"},
                 {"data/big.pak", random_bytes(24 << 20, 41)}});
  studio_->add_fault(studio::ApiFault::delayed(std::chrono::milliseconds(400)));
  studio_->add_fault(
      studio::ContentFault::delayed(std::chrono::milliseconds(1000)).of(studio::ObjectKind::Chunk));
  Drive({"--token-file", token_file_.string()});
  Expect("document.querySelector('.library button[data-game=\"hollow\"]')");
  driver_->execute(
      "window.progress = 0; const ipc = window.__hearthdock_ipc;"
      "ipc.invoke('event:listen', {event: 'install-progress', target: {kind: 'Any'},"
      "  handler: ipc.callback(() => { window.progress += 1; })});"
      "return true;");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::this_thread::sleep_for(kQuietSpell);
    // Calls that wait for the studio, or for the install's hold on the engine, as the
    // page's own do.
    driver_->execute(
        "const ipc = window.__hearthdock_ipc; window.answered = 0;"
        "for (let i = 0; i < 12; i += 1) {"
        "  const call = i % 3 === 0 ? ['server_status', {game: 'hollow'}]"
        "    : i % 3 === 1 ? ['check_update', {game: 'hollow'}] : ['get_view', {}];"
        "  ipc.invoke(call[0], call[1]).then(() => {}, () => {}).then(() => {"
        "    window.answered += 1; });"
        "} window.progress = 0; return true;");
    Click("#install");
    Expect("window.progress > 0", 120);
    Click("#pause");
    Expect(
        "document.getElementById('pause') && "
        "document.getElementById('pause').textContent === 'Resume'");
    Click("#pause");
    Click("#cancel");
    Expect("window.seen.filter((e) => e.event === 'install-error').length === " +
               std::to_string(round + 1),
           120);
    Expect("window.answered === 12", 120);
  }
  std::this_thread::sleep_for(kQuietSpell);
  Click("#install");
  Expect("window.seen.some((e) => e.event === 'install-done')", 180);
  Expect("document.getElementById('play')");
}

TEST_F(PlayerFlows, SignsInThroughTheBrowser) {
  // The token goes to a real Secret Service, in a private session.
  if (!inside_keyring_session()) return run_in_keyring_session();
  keep_session_bus_ = true;
  Drive({});
  Click("#signin");
  Expect("document.querySelector('.library button[data-game=\"hollow\"]')");
}

}  // namespace
}  // namespace hd::testing
