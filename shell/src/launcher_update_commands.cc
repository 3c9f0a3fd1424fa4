// The launcher's own update: `check_launcher_update` asks the running environment's feed
// whether a newer launcher exists; `install_launcher_update` downloads it, has it checked
// and kept beside the program file, and has the window start it (`Host::restart`), which
// puts it over the program only once it has come up, one update at a time. When it does
// not come up, its file is gone and the old launcher runs on. The page's updater commands
// run the same two steps (launcher_update.h).
#include <atomic>
#include <future>
#include <thread>

#include "commands.h"
#include "launcher_update.h"

namespace hd::shell {
namespace {

constexpr const char* kBusy = kLauncherUpdateBusy;
constexpr const char* kCheckFailed = "Couldn't check for launcher updates right now.";
constexpr const char* kUnreachable = "Couldn't reach the update server. Try again later.";
constexpr const char* kUpToDate = "The launcher is already up to date.";
constexpr const char* kNotDownloaded = "The launcher update didn't download. Try again later.";
constexpr const char* kSecurity =
    "The launcher update didn't pass its security check, so it wasn't installed.";

// Installer arguments of the update's settings; kept for their place in the settings.
const std::vector<std::string> kInstallerArgs = {"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                 "/CLOSEAPPLICATIONS"};

bool busy(AppState& state) {
  {
    auto lock = state.installing();
    if (*lock) return true;
  }
  auto lock = state.running();
  return lock->has_value();
}

// A fresh updater for one command, asking the running environment's feed.
Result<Updater> launcher_updater(AppState& state,
                                 const std::shared_ptr<const UpdaterSettings>& builtin) {
  Environment environment;
  std::shared_ptr<const HttpClient> http;
  {
    auto lock = state.core();
    environment = lock->app.environment();
    http = lock->app.api.shared_http();
  }
  const std::string& feed = environment_info(product(), environment).updateFeed;
  RETURN_IF_ERROR(check_absolute_address(feed));
  UpdaterSettings settings = builtin ? *builtin : builtin_updater_settings();
  settings.endpoints = {feed};
  settings.installer_args.insert(settings.installer_args.end(), kInstallerArgs.begin(),
                                 kInstallerArgs.end());
  return Updater::build(std::move(settings), std::move(http), product().version);
}

// Holds the state's one launcher update for the length of a command.
class LauncherUpdateClaim {
 public:
  explicit LauncherUpdateClaim(AppState& state)
      : flag_(state.updating_launcher), claimed_(!flag_.exchange(true)) {}
  ~LauncherUpdateClaim() {
    if (claimed_) flag_ = false;
  }
  LauncherUpdateClaim(const LauncherUpdateClaim&) = delete;
  LauncherUpdateClaim& operator=(const LauncherUpdateClaim&) = delete;
  bool claimed() const { return claimed_; }

 private:
  std::atomic<bool>& flag_;
  bool claimed_;
};

Result<Updater> launcher_updater(ShellContext& context) {
  return launcher_updater(*context.state, context.updater_settings);
}

bool same_release(const LauncherUpdate& a, const LauncherUpdate& b) {
  return a.version == b.version && a.url == b.url && a.signature == b.signature;
}

}  // namespace

void share_launcher_check(ShellContext& context, AppState::LauncherCheck::Done done) {
  AppState::LauncherCheck& check = context.state->launcher_check;
  std::optional<AppState::LauncherCheck::Offer> standing;
  {
    std::lock_guard lock(check.mutex);
    if (!check.running && check.last && check.now() - check.answered_at < kLauncherCheckStandsFor) {
      standing = *check.last;
    } else {
      check.waiting.push_back(std::move(done));
      if (check.running) return;
      check.running = true;
    }
  }
  if (standing) return done(*standing);
  // The thread holds what it needs itself: the context may go before it ends.
  std::thread([state = context.state, settings = context.updater_settings] {
    Result<std::optional<LauncherUpdate>> offer = Error(kCheckFailed);
    Result<Updater> updater = launcher_updater(*state, settings);
    if (!updater.ok()) {
      offer = Error(updater.error().message());
    } else if (Result<std::optional<LauncherUpdate>> asked = updater->check(); asked.ok()) {
      offer = std::move(asked);
    }
    std::vector<AppState::LauncherCheck::Done> answered;
    {
      std::lock_guard lock(state->launcher_check.mutex);
      answered.swap(state->launcher_check.waiting);
      state->launcher_check.running = false;
      state->launcher_check.last = offer;
      state->launcher_check.answered_at = state->launcher_check.now();
    }
    for (const auto& waiting : answered) waiting(offer);
  }).detach();
}

Result<std::optional<LauncherUpdate>> check_launcher_update(ShellContext& context) {
  auto answer = std::make_shared<std::promise<Result<std::optional<LauncherUpdate>>>>();
  std::future<Result<std::optional<LauncherUpdate>>> answered = answer->get_future();
  share_launcher_check(context, [answer](const Result<std::optional<LauncherUpdate>>& offer) {
    answer->set_value(offer);
  });
  return answered.get();
}

Answer check_launcher_update_command(ShellContext& context) {
  Result<std::optional<LauncherUpdate>> offer = check_launcher_update(context);
  if (!offer.ok()) return Answer::refuse(offer.error().message());
  if (!*offer) return Answer::null();
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info["version"] = (*offer)->version;
  info["notes"] = (*offer)->notes ? nlohmann::ordered_json(*(*offer)->notes) : nullptr;
  return Answer::of(std::move(info));
}

Answer install_launcher_update_command(ShellContext& context) {
  std::uint64_t done_bytes = 0;
  LauncherUpdateSteps steps;
  steps.on_piece = [&](std::uint64_t piece_bytes, std::optional<std::uint64_t> announced) {
    done_bytes += piece_bytes;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["doneBytes"] = done_bytes;
    payload["totalBytes"] = announced ? nlohmann::ordered_json(*announced) : nullptr;
    context.host->emit("launcher-update-progress", std::move(payload));
  };
  return install_launcher_update(context, steps);
}

Answer install_launcher_update(ShellContext& context, const LauncherUpdateSteps& steps) {
  if (busy(*context.state)) return Answer::refuse(kBusy);
  // Two downloads at once would both move a program over the launcher and restart.
  LauncherUpdateClaim claim(*context.state);
  if (!claim.claimed()) return Answer::refuse(kBusy);
  Result<Updater> updater = launcher_updater(context);
  if (!updater.ok()) return Answer::refuse(updater.error().message());
  Result<std::optional<LauncherUpdate>> offer = updater->check();
  if (!offer.ok()) return Answer::refuse(kUnreachable);
  if (!*offer) return Answer::refuse(kUpToDate);

  // Only the release the player was shown: the feed may have moved on since.
  if (steps.shown && !same_release(*steps.shown, **offer)) return Answer::refuse(kNotDownloaded);

  // A game started or an install begun during the download would lose its launcher.
  bool busy_at_start = false;
  auto before_start = [&]() -> Status {
    if (steps.before_start) RETURN_IF_ERROR(steps.before_start());
    if (!busy(*context.state)) return {};
    busy_at_start = true;
    return Error("a game or an install started during the launcher update");
  };
  Result<StagedUpdate> staged =
      updater->download_and_check(**offer, context.program_path, steps.on_piece, before_start);
  if (!staged.ok()) {
    if (busy_at_start) return Answer::refuse(kBusy);
    return Answer::refuse(staged.error().is<FailedSecurityCheck>() ? kSecurity : kNotDownloaded);
  }
  // On success the new program came up, took the program's place and this process ends;
  // `restart` returns only when it did not, its file gone by then.
  Status restarted = context.host->restart(&*staged);
  staged->discard();
  if (!restarted.ok()) return Answer::refuse(kNotDownloaded);
  return Answer::null();
}

}  // namespace hd::shell
