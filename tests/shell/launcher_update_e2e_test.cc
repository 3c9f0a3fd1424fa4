// The launcher's self-update through the command table, against the local studio's
// update feeds: the program replaced is a copy of a small program in a temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "encoding/base64.h"
#include "platform/process.h"
#include "shell/shell_fixture.h"
#include "studio/minisign_signer.h"
#include "support/fault_file_system.h"
#include "support/minisign_cli.h"

namespace hd::testing {
namespace {

using studio::UpdateFault;

constexpr const char* kBusy =
    "Finish the download or close the game first, then update the launcher.";
constexpr const char* kCheckFailed = "Couldn't check for launcher updates right now.";
constexpr const char* kUnreachable = "Couldn't reach the update server. Try again later.";
constexpr const char* kUpToDate = "The launcher is already up to date.";
// Shared by the failures that come after the feed was read, other than a failed signature check: a
// failed download, a folder or disk that cannot be written, a file that is no program for this
// machine, and a new program that does not come up.
constexpr const char* kNotDownloaded = "The launcher update didn't download. Try again later.";
constexpr const char* kSecurity =
    "The launcher update didn't pass its security check, so it wasn't installed.";
constexpr const char* kProgress = "launcher-update-progress";

// The small programs come from the build tree. Started with --report and a path, they write their
// own version there, which is how a test learns which one ran.
Path BuiltProgram(const std::string& version) {
  return Path(HEARTHDOCK_BINARY_DIR) / "tests" / ("version-program-" + version);
}

// Sets up a copied 1.0.1 program as the launcher to be replaced, publishes releases to the local
// studio, and calls the update commands. Tests then compare the program's bytes, the names in its
// folder, the window calls and the studio's request counts, so a refusal is checked for what it
// left behind as well as for its sentence.
class LauncherUpdate : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    program_folder_ = home_ / "program";
    std::filesystem::create_directories(program_folder_);
    program_ = program_folder_ / "hearthdock";
    std::filesystem::copy_file(BuiltProgram("1.0.1"), program_);
    // Kept so that ExpectUnchanged can compare the whole file after a refused update.
    original_ = read_text(program_);
  }

  void TearDown() override {
    // A read-only test folder must not outlive the test's own clean-up.
    std::filesystem::permissions(program_folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
  }

  void Start() {
    StartShell();
    // Points the update at the copy in the temporary folder. Without this the shell would not know
    // which file the tests mean to have replaced.
    context_->program_path = program_;
    context_->program_args = {"--report", (home_ / "report").string()};
  }

  void PublishLauncher(const std::string& version, const std::string& bytes,
                       studio::LauncherReleaseOptions options = {},
                       Environment environment = Environment::Production) {
    Path source = home_ / ("launcher-" + version);
    write_text(source, bytes);
    Status published = studio_->publish_launcher(environment, version, source, std::move(options));
    ASSERT_TRUE(published.ok()) << published.error().chain();
  }

  void PublishNewProgram(studio::LauncherReleaseOptions options = {}) {
    PublishLauncher("1.0.2", read_text(BuiltProgram("1.0.2")), std::move(options));
  }

  // Trusts a new key of the stock minisign tool; `cli_` stays empty without the tool.
  void TrustMinisignKey() {
    cli_ = MinisignCli::create(home_ / "minisign");
    if (!cli_) return;
    // Works on a copy of the built-in settings and changes only the key, so the rest of the
    // updater behaves as usual. The setting takes the whole public key file, encoded as base64.
    // From here on the studio's own signatures are refused.
    auto settings = std::make_shared<UpdaterSettings>(builtin_updater_settings());
    settings->pubkey = encode_base64_standard(cli_->public_key_file());
    context_->updater_settings = settings;
  }

  // Publishes these bytes as 1.0.2, signed by the stock tool.
  void PublishSignedByMinisign(const std::string& bytes, const std::string& signature_suffix = "",
                               bool legacy = false) {
    Path file = home_ / "signed-program";
    write_text(file, bytes);
    // The signed comment has to name the published version, or the update is refused. The
    // signature given here takes the place of the one the studio would make.
    PublishLauncher("1.0.2", bytes,
                    {std::nullopt, cli_->sign(file, "version:1.0.2", legacy) + signature_suffix});
  }

  // What the window's restart does: starts the update's own file (or the recorded path)
  // with the recorded arguments, failing as exec fails; true when that started the 1.0.2
  // program.
  Status StartRecordedProgram(bool* started_new, StagedUpdate* update = nullptr) {
    // An error is returned only when the program could not be started, and *started_new is then
    // left as it was. A program that starts but fails, or reports another version, gives an ok
    // status with *started_new false.
    ProcessSpec spec;
    spec.program = update != nullptr ? update->path() : context_->program_path;
    spec.arguments = context_->program_args;
    auto started = process_runner().start(spec);
    if (!started.ok()) return started.error();
    auto code = (*started)->wait();
    *started_new = code.ok() && *code == 0 && read_text(home_ / "report") == "1.0.2";
    return ok_status();
  }

  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(program_folder_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted to be comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Refusal(const shell::Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    return answer.refusal;
  }

  // The studio counts requests by host and path; an address that was never asked has no entry and
  // counts as 0.
  std::uint64_t Requests(const std::string& host_and_path) const {
    auto updates = studio_->traffic().updates;
    auto it = updates.find(host_and_path);
    return it == updates.end() ? 0 : it->second;
  }
  std::uint64_t FeedRequests() const {
    return Requests("media.studio.test/qmw-launcher/latest.json");
  }
  std::uint64_t ProgramRequests() const {
    return Requests("media.studio.test/qmw-launcher/1.0.2/hearthdock");
  }

  // The program is as it was and nothing else was left in its folder.
  void ExpectUnchanged(std::vector<std::string> window_calls = {}) {
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not the bytes of
    // two programs.
    EXPECT_TRUE(read_text(program_) == original_) << "the program file changed";
    // The exact list of names also catches a staged file left beside the program, whatever it is
    // called.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"hearthdock"});
    EXPECT_EQ(host_->window_calls(), window_calls);
  }

  // The total stays a JSON value because it is null when the server announces no length. The key
  // check holds "doneBytes" to the first place in the payload.
  std::vector<std::pair<std::uint64_t, nlohmann::ordered_json>> Progress() const {
    std::vector<std::pair<std::uint64_t, nlohmann::ordered_json>> out;
    for (const auto& payload : host_->payloads(kProgress)) {
      EXPECT_EQ(payload.begin().key(), "doneBytes");
      out.emplace_back(payload["doneBytes"].get<std::uint64_t>(), payload["totalBytes"]);
    }
    return out;
  }

  Path program_folder_;
  Path program_;
  std::string original_;
  std::optional<MinisignCli> cli_;
};

// The built 1.0.2 program with bytes of its ELF header replaced.
std::string PatchedProgram(std::size_t offset, std::string_view bytes) {
  std::string program = read_text(BuiltProgram("1.0.2"));
  // Replaces as many bytes as it is given, so the file keeps its size and the later fields stay at
  // their offsets.
  program.replace(offset, bytes.size(), bytes);
  return program;
}

TEST_F(LauncherUpdate, CheckOffersOnlyANewerVersion) {
  Start();
  PublishLauncher("1.0.2", "new program", {"Faster start.", std::nullopt});
  shell::Answer offer = Call("check_launcher_update");
  ASSERT_TRUE(offer.ok) << offer.refusal;
  EXPECT_EQ(offer.value.dump(), R"({"version":"1.0.2","notes":"Faster start."})");

  PublishLauncher("1.0.10", "new program");
  LetTheLastLauncherCheckLapse();
  EXPECT_EQ(Call("check_launcher_update").value.dump(), R"({"version":"1.0.10","notes":null})");

  // None of these is newer than the running 1.0.1: the same version, a shorter one, and two older
  // ones. In 0.9.12 the last number is larger, but the first one decides.
  for (const char* version : {"1.0.1", "1.0", "1.0.0", "0.9.12"}) {
    SCOPED_TRACE(version);
    PublishLauncher(version, "old program");
    LetTheLastLauncherCheckLapse();
    shell::Answer none = Call("check_launcher_update");
    EXPECT_TRUE(none.ok && none.value.is_null()) << none.refusal;
    EXPECT_EQ(Refusal(Call("install_launcher_update")), kUpToDate);
  }
  // Checks, and installs that find nothing newer, read the feed but never fetch a program.
  EXPECT_EQ(ProgramRequests(), 0u);
  ExpectUnchanged();
}

TEST_F(LauncherUpdate, StagingAsksTheStagingFeed) {
  Settings settings;
  settings.environment = Environment::Staging;
  // Written before Start so that the shell comes up with the staging environment.
  ASSERT_TRUE(write_settings(settings).ok());
  Start();
  // Both feeds offer something newer than the running version, under different numbers, so the
  // version in the answer shows which feed was read.
  PublishLauncher("1.0.2", "production program");
  PublishLauncher("1.0.3", "staging program", {}, Environment::Staging);
  shell::Answer offer = Call("check_launcher_update");
  ASSERT_TRUE(offer.ok) << offer.refusal;
  EXPECT_EQ(offer.value["version"], "1.0.3");
  EXPECT_EQ(Requests("media.staging.studio.test/qmw-launcher/latest.json"), 1u);
  EXPECT_EQ(FeedRequests(), 0u);
}

TEST_F(LauncherUpdate, AFeedThatCannotBeReadIsRefused) {
  Start();
  PublishNewProgram();
  // Each reply hides a good release, so only the feed can be the cause of the refusal. The last
  // one names a newer version but has no entry for a program to download.
  const std::pair<const char*, UpdateFault> cases[] = {
      {"server error", UpdateFault::feed_reply(500, "oops")},
      {"not JSON", UpdateFault::feed_reply(200, "<html>")},
      {"no version", UpdateFault::feed_reply(200, R"({"notes": "x"})")},
      {"a version that is no number", UpdateFault::feed_reply(200, R"({"version": "2.0-beta"})")},
      {"newer without a program",
       UpdateFault::feed_reply(200, R"({"version": "1.0.2", "notes": null})")},
  };
  for (const auto& [name, fault] : cases) {
    SCOPED_TRACE(name);
    studio_->clear_faults();
    studio_->add_fault(UpdateFault(fault));
    LetTheLastLauncherCheckLapse();
    // The same bad feed gets a different sentence from each command.
    EXPECT_EQ(Refusal(Call("check_launcher_update")), kCheckFailed);
    EXPECT_EQ(Refusal(Call("install_launcher_update")), kUnreachable);
  }
  EXPECT_EQ(ProgramRequests(), 0u);
  ExpectUnchanged();
}

TEST_F(LauncherUpdate, ReplacesTheProgramOnlyOnceTheNewVersionCameUp) {
  Start();
  PublishNewProgram();
  bool restarted_new = false;
  // Plays the window's part in a restart. The update is handed over as a file of its own, and the
  // program file changes only at commit().
  host_->on_restart = [&](StagedUpdate* update) -> Status {
    if (update == nullptr) return Error("no update to start");
    // The new program starts from a file of its own; the program file is still the old.
    EXPECT_EQ(update->program(), program_);
    EXPECT_EQ(update->path().parent_path(), program_folder_);
    // rfind with position 0 can only match at the start, so a result of 0 means the name has this
    // prefix.
    EXPECT_EQ(update->path().filename().string().rfind(".hearthdock.update-new-", 0), 0u);
    EXPECT_EQ(program_of_update_file(update->path()), program_);
    EXPECT_TRUE(read_text(program_) == original_) << "replaced before it came up";
    // The order matters: a start that fails returns here, before commit(), and the old program
    // stays in place.
    RETURN_IF_ERROR(StartRecordedProgram(&restarted_new, update));
    return update->commit();
  };
  shell::Answer answer = Call("install_launcher_update");
  EXPECT_TRUE(answer.ok) << answer.refusal;
  EXPECT_TRUE(restarted_new);
  EXPECT_EQ(host_->window_calls(), std::vector<std::string>{"restart"});
  EXPECT_EQ(read_text(program_), read_text(BuiltProgram("1.0.2")));
  EXPECT_EQ(std::filesystem::status(program_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  EXPECT_EQ(ProgramRequests(), 1u);
  auto progress = Progress();
  ASSERT_FALSE(progress.empty());
  // The last report has to reach the full size of the program now installed.
  EXPECT_EQ(progress.back().first, std::filesystem::file_size(program_));
  // Nothing of the update is left beside the program.
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"hearthdock"});
}

TEST_F(LauncherUpdate, ANewProgramThatDoesNotComeUpLeavesTheOldOneAndNoFile) {
  Start();
  TrustMinisignKey();
  if (!cli_) GTEST_SKIP() << "minisign is not installed";
  // An ELF header this machine's programs have, but no program headers: exec refuses it.
  std::string no_segments = PatchedProgram(56, std::string(2, '\0'));
  // The two cases fail at different points: one file is refused by exec, the other runs but its
  // restart is reported as failed. Both are validly signed, so they get past the signature check.
  struct Case {
    const char* name;
    std::string bytes;
    bool fails_to_start;
  } cases[] = {
      {"cannot be started", no_segments, true},
      {"started but did not come up", read_text(BuiltProgram("1.0.2")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case starts the list of window calls empty, so exactly one "restart" can
    // be expected each time.
    host_ = std::make_shared<FakeHost>();
    context_->host = host_;
    PublishSignedByMinisign(c.bytes);
    Status start_failure;
    host_->on_restart = [&](StagedUpdate* update) -> Status {
      bool started_new = false;
      // Keeps the start's own error for the checks below, since the command answers with a general
      // sentence only.
      start_failure = StartRecordedProgram(&started_new, update);
      if (!start_failure.ok()) return start_failure;
      return Error("it did not say it was up");
    };
    EXPECT_EQ(Refusal(Call("install_launcher_update")), kNotDownloaded);
    if (c.fails_to_start) {
      ASSERT_FALSE(start_failure.ok()) << "the test's program started";
      // ENOEXEC shows that exec itself refused the file, and not that it was missing or lacked its
      // execute permission.
      const IoError* io = start_failure.error().find<IoError>();
      EXPECT_TRUE(io != nullptr && io->code == ENOEXEC) << start_failure.error().chain();
    }
    ExpectUnchanged({"restart"});
    // The old launcher is the one that runs at the next start.
    bool started_new = true;
    // Called without an update, this starts the recorded path. The flag begins as true and the
    // report may still hold 1.0.2 from the new program, so both have to be overwritten for the
    // checks to pass.
    EXPECT_TRUE(StartRecordedProgram(&started_new).ok());
    EXPECT_FALSE(started_new);
    EXPECT_EQ(read_text(home_ / "report"), "1.0.1");
  }
}

TEST_F(LauncherUpdate, AFileThatIsNoProgramOfThisMachineIsNeverInstalled) {
  Start();
  TrustMinisignKey();
  if (!cli_) GTEST_SKIP() << "minisign is not installed";
  // The patches below hit single header fields: offsets 4 to 7 are identification bytes, 16 is the
  // file type and 18 the processor, each of these two being two bytes wide. The cut to 19 bytes
  // keeps offsets 0 to 18 and so loses the processor's second byte.
  std::string program = read_text(BuiltProgram("1.0.2"));
  // Machine numbers of the ELF standard, little-endian as the built program is.
  const std::pair<const char*, std::string> cases[] = {
      {"a shell script", "#!/bin/sh\necho 1.0.2\n"},
      {"a text", "the launcher 1.0.2"},
      {"shorter than an ELF header", program.substr(0, 19)},
      {"the other word size", PatchedProgram(4, "\x01")},
      {"the other byte order", PatchedProgram(5, "\x02")},
      {"an unknown ELF version", PatchedProgram(6, "\x02")},
      {"another system", PatchedProgram(7, "\x09")},
      {"an object file, no executable", PatchedProgram(16, std::string("\x01\x00", 2))},
      {"another processor", PatchedProgram(18, std::string("\xB7\x00", 2))},
  };
  // The files carry good signatures, so the sentence is the general one and not the security one.
  // No window call is expected, as the refusal comes before the restart.
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    PublishSignedByMinisign(bytes);
    EXPECT_EQ(Refusal(Call("install_launcher_update")), kNotDownloaded);
    ExpectUnchanged();
  }
  // The same file as it was built installs.
  PublishSignedByMinisign(program);
  // Shows that the key and the signing were in order, so the refusals above came from the changed
  // bytes.
  EXPECT_TRUE(Call("install_launcher_update").ok);
  EXPECT_EQ(read_text(program_), program);
}

TEST_F(LauncherUpdate, ASecondInstallWhileOneRunsIsRefused) {
  Start();
  TrustMinisignKey();
  if (!cli_) GTEST_SKIP() << "minisign is not installed";
  PublishSignedByMinisign(read_text(BuiltProgram("1.0.2")));
  // The second call comes while the first one's download is under way.
  bool asked = false;
  std::optional<shell::Answer> second;
  // The gate runs while the first call is still downloading, which makes the overlap certain
  // without timing. The flag lets later pieces pass, so the second call is made once.
  studio_->set_piece_gate([&](std::size_t) {
    if (asked) return;
    asked = true;
    second = Call("install_launcher_update");
  });
  studio_->add_fault(UpdateFault::pieces({1000}));
  shell::Answer first = Call("install_launcher_update");
  EXPECT_TRUE(first.ok) << first.refusal;
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(Refusal(*second), kBusy);
  // One request for the program means the refused call never got as far as a download.
  EXPECT_EQ(ProgramRequests(), 1u);
  EXPECT_EQ(host_->window_calls(), std::vector<std::string>{"restart"});
  remove_update_leftovers(program_);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"hearthdock"});

  // The update that ended lets the next one run.
  studio_->clear_faults();
  // 1.0.2 is still offered although the file was already replaced: the version compared is that of
  // the running launcher, not of the file on disk.
  EXPECT_TRUE(Call("install_launcher_update").ok);
}

TEST_F(LauncherUpdate, ProgressFollowsEveryPiece) {
  Start();
  // Only a program is installed: the built one's ELF header, then filler.
  std::string program = read_text(BuiltProgram("1.0.2")).substr(0, 64);
  // 64 bytes of real header are enough for the check of the file's kind, and the fake host does
  // not run the result. The size of 3500 is the sum of the pieces sent below.
  program.resize(3500, 'p');
  PublishLauncher("1.0.2", program);
  // Each piece goes out once the launcher reported the ones before it.
  studio_->set_piece_gate([this](std::size_t index) { host_->wait_for(kProgress, index); });
  struct Case {
    const char* name;
    bool announced;
    std::vector<std::pair<std::uint64_t, nlohmann::ordered_json>> expected;
  };
  // The counts are running totals: 1000, then 1000 + 2000 = 3000, then 3000 + 500 = 3500. Without
  // an announced length they are the same, with null as the total.
  const Case cases[] = {
      {"announced length", true, {{1000, 3500}, {3000, 3500}, {3500, 3500}}},
      {"no announced length", false, {{1000, nullptr}, {3000, nullptr}, {3500, nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy_file(BuiltProgram("1.0.1"), program_,
                               std::filesystem::copy_options::overwrite_existing);
    // The piece gate waits for a number of progress events, so they have to count from zero again;
    // events from the case before would let pieces through too early.
    host_ = std::make_shared<FakeHost>();
    context_->host = host_;
    studio_->clear_faults();
    studio_->add_fault(UpdateFault::pieces({1000, 2000, 500}));
    if (!c.announced) studio_->add_fault(UpdateFault::no_length());
    shell::Answer answer = Call("install_launcher_update");
    EXPECT_TRUE(answer.ok) << answer.refusal;
    EXPECT_EQ(Progress(), c.expected);
    EXPECT_EQ(read_text(program_), program);
  }
}

TEST_F(LauncherUpdate, AnUpdateFailingItsCheckIsNeverInstalled) {
  Start();
  std::string program = read_text(BuiltProgram("1.0.2"));
  // Signs the real program with the studio's own key, so only the trusted comment differs from a
  // good signature.
  auto signed_with = [&](const std::string& comment) {
    return *studio::minisign_sign(studio::update_signer(), program, comment);
  };
  std::string good = signed_with("version:1.0.2");
  std::string tampered_comment = good;
  // Both texts are 13 characters long, so only the version changes and the signature no longer
  // covers the comment.
  tampered_comment.replace(tampered_comment.find("version:1.0.2"), 13, "version:1.0.3");
  struct Case {
    const char* name;
    std::optional<UpdateFault> fault;
    std::optional<std::string> signature;
  };
  // These cover the key, the signature, the program's bytes and the trusted comment. The comment
  // naming 1.0.1 is validly signed, and is refused because the feed offers that file as 1.0.2. An
  // absent or empty signature is treated as a failed check.
  const Case cases[] = {
      {"signed with another key", UpdateFault::other_key(), std::nullopt},
      {"bad signature", UpdateFault::bad_signature(), std::nullopt},
      {"tampered program", UpdateFault::tampered_program(), std::nullopt},
      {"tampered trusted comment", std::nullopt, tampered_comment},
      {"trusted comment naming another version", std::nullopt, signed_with("version:1.0.1")},
      {"empty signature", std::nullopt, std::string()},
      {"no signature in the feed",
       UpdateFault::feed_reply(
           200, R"({"version": "1.0.2", "linux-x86_64": )"
                R"({"url": "http://media.studio.test/qmw-launcher/1.0.2/hearthdock"}})"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults stay in force until cleared, so the last case's fault must go before this one's is
    // added.
    studio_->clear_faults();
    if (c.fault) studio_->add_fault(UpdateFault(*c.fault));
    PublishNewProgram({std::nullopt, c.signature});
    EXPECT_EQ(Refusal(Call("install_launcher_update")), kSecurity);
    ExpectUnchanged();
  }
}

TEST_F(LauncherUpdate, AFailedDownloadLeavesNothingBehind) {
  Start();
  PublishNewProgram();
  studio_->add_fault(UpdateFault::answer(404));
  EXPECT_EQ(Refusal(Call("install_launcher_update")), kNotDownloaded);
  EXPECT_TRUE(Progress().empty());  // an error page is no part of the program
  ExpectUnchanged();

  studio_->clear_faults();
  FaultFileSystem faults;
  // Only appending fails, as on a full disk, so the staged file can be created first and has to be
  // removed again for ExpectUnchanged to hold.
  faults.set_rule([](FsOp op, const Path&) { return op == FsOp::Append ? ENOSPC : 0; });
  ScopedFileSystem scoped(faults);
  EXPECT_EQ(Refusal(Call("install_launcher_update")), kNotDownloaded);
  ExpectUnchanged();
}

TEST_F(LauncherUpdate, BusyWithAGameOrAnInstallAsksNoFeed) {
  Start();
  PublishNewProgram();
  {
    // The block ends the lock before the command is called, since the command has to look at the
    // same state.
    auto lock = State().running();
    *lock = kGame;
  }
  EXPECT_EQ(Refusal(Call("install_launcher_update")), kBusy);
  {
    auto lock = State().running();
    // Freed again so that the second refusal can come only from the running install.
    lock->reset();
  }
  {
    auto lock = State().installing();
    *lock = kGame;
  }
  EXPECT_EQ(Refusal(Call("install_launcher_update")), kBusy);
  EXPECT_EQ(FeedRequests(), 0u);
  ExpectUnchanged();
}

TEST_F(LauncherUpdate, AGameStartedDuringTheDownloadKeepsItsLauncher) {
  Start();
  PublishNewProgram();
  // The game appears after the command's first look at the state, so the refusal shows that it
  // looks again once the download is under way. No window call is expected, as the restart is
  // never asked for.
  studio_->set_piece_gate([this](std::size_t) {
    auto lock = State().running();
    *lock = kGame;
  });
  studio_->add_fault(UpdateFault::pieces({1000}));
  EXPECT_EQ(Refusal(Call("install_launcher_update")), kBusy);
  ExpectUnchanged();
}

TEST_F(LauncherUpdate, AReadOnlyProgramFolderIsRefusedBeforeAnyDownload) {
  Start();
  PublishNewProgram();
  std::filesystem::permissions(program_folder_, std::filesystem::perms(0555));
  // The super-user writes through a read-only mode, as through nothing else here.
  FaultFileSystem faults;
  // Refuses only new files directly in the program's folder, so the rest of the shell can still
  // write elsewhere.
  faults.set_rule([this](FsOp op, const Path& path) {
    return op == FsOp::CreateNew && path.parent_path() == program_folder_ ? EROFS : 0;
  });
  std::optional<ScopedFileSystem> scoped;
  // Put in place for the super-user alone; other users meet the folder's real mode.
  if (::geteuid() == 0) scoped.emplace(faults);
  EXPECT_EQ(Refusal(Call("install_launcher_update")), kNotDownloaded);
  // The folder is tried before the program is asked for, so nothing is downloaded that could not
  // be stored.
  EXPECT_EQ(ProgramRequests(), 0u);
  EXPECT_TRUE(Progress().empty());
  ExpectUnchanged();
}

TEST_F(LauncherUpdate, MinisignSignedUpdatesInstallInBothForms) {
  Start();
  TrustMinisignKey();
  if (!cli_) GTEST_SKIP() << "minisign is not installed";
  struct Case {
    const char* name;
    bool legacy;
    std::string suffix;
  };
  const Case cases[] = {
      {"prehashed", false, ""},
      {"legacy", true, ""},
      // minisign itself accepts line breaks after the last line.
      {"trailing line breaks", false, "\n\r\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before replaced the program, so the old one is put back; otherwise the comparison
    // below would hold even if nothing was installed.
    std::filesystem::copy_file(BuiltProgram("1.0.1"), program_,
                               std::filesystem::copy_options::overwrite_existing);
    PublishSignedByMinisign(read_text(BuiltProgram("1.0.2")), c.suffix, c.legacy);
    shell::Answer answer = Call("install_launcher_update");
    EXPECT_TRUE(answer.ok) << answer.refusal;
    EXPECT_EQ(read_text(program_), read_text(BuiltProgram("1.0.2")));
  }
  // The studio's own key is not the one trusted now.
  PublishNewProgram();
  // PublishNewProgram gives no signature of its own, so the studio signs with its key, which
  // stopped being trusted when the key was changed above.
  EXPECT_EQ(Refusal(Call("install_launcher_update")), kSecurity);
}

TEST_F(LauncherUpdate, AnUpdaterThatCannotBeBuiltAnswersItsOwnError) {
  Start();
  auto settings = std::make_shared<UpdaterSettings>(builtin_updater_settings());
  // No update key can be made from this text, so building the updater fails.
  settings->pubkey = "bm90IGEga2V5";
  context_->updater_settings = settings;
  std::string refusal = Refusal(Call("check_launcher_update"));
  EXPECT_NE(refusal.find("update key"), std::string::npos) << refusal;
  // Both commands pass on the same error in place of their usual sentences, and the feed is never
  // asked because the updater has to be built first.
  EXPECT_EQ(Refusal(Call("install_launcher_update")), refusal);
  EXPECT_EQ(FeedRequests(), 0u);
}

}  // namespace
}  // namespace hd::testing
