// The update plug-in's set, served by the launcher's own update (launcher_update.h): the
// running environment's feed, its refusals, the busy rule and one update at a time all
// stay as the launcher's own update commands have them.
//
// `check` asks the feed and hands the page the offered update as a resource with its
// version, date and notes (null when the launcher is current); checks that arrive while
// one is in flight share its answer. `download` fetches exactly the release that check
// offered (refused when the feed has moved on), checks it and keeps it beside the launcher,
// answering a resource for the downloaded program; the update then waits, still counting as the one
// update that runs, until `install` lets it replace the launcher and restart, or the page lets go
// of it (closes either resource, or the document goes). `download_and_install` does both at once.
// Progress goes to the page's callback `onEvent` as {event: "Started", data: {contentLength}},
// {event: "Progress", data: {chunkLength}} per received piece, and {event: "Finished"} once the
// program is downloaded and checked.
//
// The page's request options (headers, timeout, proxy, target, allowDowngrades) are read
// for their types only: the launcher's own settings decide how its feed is asked, and it
// never offers an older version.
//
// A download runs on a thread of its own, a check on the one thread of the check in
// flight; everything of the page (resources, events, answers) is touched on the bridge's
// thread only.
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "bridge/framework/handlers.h"
#include "launcher_update.h"

namespace hd::window {
namespace {

// One download the page started: shared by its thread and the page's resources.
struct PageDownload {
  std::mutex mutex;
  std::condition_variable changed;
  // Both under `mutex`; set on the bridge's thread, waited for by the download's.
  bool install_asked = false;
  bool abandoned = false;  // the page let go of the update: no more events, no install

  // The bridge's thread only.
  bool ended = false;
  // The call answered when the update ends: the download's, then the install's.
  std::shared_ptr<Reply> waiting;

  void abandon() {
    std::lock_guard lock(mutex);
    abandoned = true;
    changed.notify_all();
  }
  bool is_abandoned() {
    std::lock_guard lock(mutex);
    return abandoned;
  }
};

// The update `check` offered.
struct OfferedUpdate : Resource {
  explicit OfferedUpdate(LauncherUpdate update) : offer(std::move(update)) {}
  ~OfferedUpdate() override {
    if (download) download->abandon();
  }
  LauncherUpdate offer;
  std::shared_ptr<PageDownload> download;  // the last one started
};

// A downloaded program waiting for `install`.
struct DownloadedUpdate : Resource {
  explicit DownloadedUpdate(std::shared_ptr<PageDownload> of) : download(std::move(of)) {}
  ~DownloadedUpdate() override {
    bool asked = false;
    {
      std::lock_guard lock(download->mutex);
      asked = download->install_asked;
    }
    if (!asked) download->abandon();
  }
  std::shared_ptr<PageDownload> download;
};

std::optional<ResourceId> rid_arg(const nlohmann::json& args, const char* key) {
  std::optional<std::int64_t> value = integer_arg(args, key);
  if (!value || *value < 0 || *value > std::numeric_limits<ResourceId>::max()) return std::nullopt;
  return static_cast<ResourceId>(*value);
}

// The name of the first request option present with the wrong type; none when all fit.
std::optional<const char*> mistyped_request_option(const nlohmann::json& args,
                                                   bool with_check_options) {
  if (!absent_arg(args, "headers")) {
    const nlohmann::json& headers = args["headers"];
    bool pairs = headers.is_array();
    for (const nlohmann::json& pair : headers.is_array() ? headers : nlohmann::json::array()) {
      pairs = pairs && pair.is_array() && pair.size() == 2 && pair[0].is_string() &&
              pair[1].is_string();
    }
    if (!pairs) return "headers";
  }
  if (!absent_arg(args, "timeout") && !args["timeout"].is_number_unsigned()) return "timeout";
  if (!with_check_options) return std::nullopt;
  if (!absent_arg(args, "proxy") && !args["proxy"].is_string()) return "proxy";
  if (!absent_arg(args, "target") && !args["target"].is_string()) return "target";
  if (!absent_arg(args, "allowDowngrades") && !args["allowDowngrades"].is_boolean()) {
    return "allowDowngrades";
  }
  return std::nullopt;
}

bool request_options_fit(const FrameworkCall& call, bool with_check_options) {
  if (std::optional<const char*> key = mistyped_request_option(call.args, with_check_options)) {
    call.answer(missing_arg(call.command, *key));
    return false;
  }
  return true;
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// The feed's fields as the launcher read them.
nlohmann::ordered_json feed_json(const LauncherUpdate& offer) {
  nlohmann::ordered_json release = {{"url", offer.url},
                                    {"signature", text_or_null(offer.signature)}};
  nlohmann::ordered_json feed = {{"version", offer.version}, {"notes", text_or_null(offer.notes)}};
  if (offer.date) feed["date"] = *offer.date;
  feed[kFeedPlatform] = std::move(release);
  return feed;
}

void run_on_own_thread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

// Runs the launcher's update for the page on a thread of its own. With `wait_for_install`,
// the checked download waits for `install` (or for the page to let go) before it replaces
// the launcher, and the download's call is answered with the downloaded program's
// resource meanwhile. The last answer goes to whichever call waits when the update ends.
void start_page_download(FrameworkContext& context, std::shared_ptr<PageDownload> download,
                         LauncherUpdate shown, std::int64_t channel, bool wait_for_install) {
  FrameworkContext* page = &context;
  PostToBridge post = context.post;
  auto send_event = [page, post, download, channel](nlohmann::ordered_json event) {
    post([page, download, channel, event = std::move(event)] {
      if (!download->is_abandoned()) page->events.deliver_to_handler(channel, event);
    });
  };
  run_on_own_thread([shell = context.shell, post, download, send_event, wait_for_install, page,
                     shown = std::move(shown)] {
    bool started = false;
    shell::LauncherUpdateSteps steps;
    steps.shown = shown;
    steps.on_piece = [&](std::uint64_t piece_bytes, std::optional<std::uint64_t> announced) {
      if (!started) {
        started = true;
        send_event({{"event", "Started"},
                    {"data",
                     {{"contentLength", announced ? nlohmann::ordered_json(*announced)
                                                  : nlohmann::ordered_json(nullptr)}}}});
      }
      send_event({{"event", "Progress"}, {"data", {{"chunkLength", piece_bytes}}}});
    };
    steps.before_start = [&]() -> Status {
      send_event({{"event", "Finished"}});
      if (!wait_for_install) return {};
      post([page, download] {
        if (download->is_abandoned() || !download->waiting) return;
        ResourceId bytes = page->resources.add(std::make_shared<DownloadedUpdate>(download));
        std::shared_ptr<Reply> answered = std::move(download->waiting);
        answered->answer(shell::Answer::of(bytes));
      });
      std::unique_lock lock(download->mutex);
      download->changed.wait(lock, [&] { return download->install_asked || download->abandoned; });
      if (download->abandoned && !download->install_asked) {
        return Error("the page let go of the launcher update before installing it");
      }
      return {};
    };
    shell::Answer answer = shell::install_launcher_update(*shell, steps);
    post([download, answer = std::move(answer)] {
      download->ended = true;
      if (std::shared_ptr<Reply> waiting = std::move(download->waiting)) waiting->answer(answer);
    });
  });
}

// The offered update `rid` names and a download of it that may start; otherwise the call
// is answered.
std::shared_ptr<OfferedUpdate> update_to_download(FrameworkContext& context,
                                                  const FrameworkCall& call) {
  std::optional<ResourceId> rid = rid_arg(call.args, "rid");
  if (!rid) {
    call.answer(missing_arg(call.command, "rid"));
    return nullptr;
  }
  if (!integer_arg(call.args, "onEvent")) {
    call.answer(missing_arg(call.command, "onEvent"));
    return nullptr;
  }
  if (!request_options_fit(call, false)) return nullptr;
  std::shared_ptr<OfferedUpdate> update = context.resources.get<OfferedUpdate>(*rid);
  if (!update) {
    call.answer(shell::Answer::refuse(bad_resource_id(*rid)));
    return nullptr;
  }
  return update;
}

void start_download(FrameworkContext& context, const FrameworkCall& call, bool wait_for_install) {
  std::shared_ptr<OfferedUpdate> update = update_to_download(context, call);
  if (!update) return;
  // The running update's own thread refuses any other as busy; this one is already known.
  if (update->download && !update->download->ended) {
    return call.answer(shell::Answer::refuse(shell::kLauncherUpdateBusy));
  }
  update->download = std::make_shared<PageDownload>();
  update->download->waiting = call.reply;
  start_page_download(context, update->download, update->offer, *integer_arg(call.args, "onEvent"),
                      wait_for_install);
}

void updater_check(FrameworkContext& context, const FrameworkCall& call) {
  if (!request_options_fit(call, true)) return;
  FrameworkContext* page = &context;
  shell::share_launcher_check(
      *context.shell, [post = context.post, page,
                       reply = call.reply](const Result<std::optional<LauncherUpdate>>& offer) {
        post([page, reply, offer]() mutable {
          if (!offer.ok()) return reply->answer(shell::Answer::refuse(offer.error().message()));
          if (!*offer) return reply->answer(shell::Answer::null());
          const LauncherUpdate& update = **offer;
          nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
          metadata["rid"] = page->resources.add(std::make_shared<OfferedUpdate>(update));
          metadata["currentVersion"] = page->app.version;
          metadata["version"] = update.version;
          metadata["date"] = text_or_null(update.date);
          metadata["body"] = text_or_null(update.notes);
          metadata["rawJson"] = feed_json(update);
          reply->answer(shell::Answer::of(std::move(metadata)));
        });
      });
}

void updater_install(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<ResourceId> update_rid = rid_arg(call.args, "updateRid");
  if (!update_rid) return call.answer(missing_arg(call.command, "updateRid"));
  std::optional<ResourceId> bytes_rid = rid_arg(call.args, "bytesRid");
  if (!bytes_rid) return call.answer(missing_arg(call.command, "bytesRid"));
  std::shared_ptr<OfferedUpdate> update = context.resources.get<OfferedUpdate>(*update_rid);
  if (!update) return call.answer(shell::Answer::refuse(bad_resource_id(*update_rid)));
  std::shared_ptr<DownloadedUpdate> bytes = context.resources.get<DownloadedUpdate>(*bytes_rid);
  if (!bytes || bytes->download != update->download) {
    return call.answer(shell::Answer::refuse(bad_resource_id(*bytes_rid)));
  }
  std::shared_ptr<PageDownload> download = bytes->download;
  download->waiting = call.reply;
  {
    std::lock_guard lock(download->mutex);
    download->install_asked = true;
    download->changed.notify_all();
  }
  // Installed programs are not downloaded again.
  context.resources.close(*bytes_rid);
}

std::vector<FrameworkCommand> rows() {
  return {
      {"updater:check", updater_check},
      {"updater:download", [](auto& context, auto& call) { start_download(context, call, true); }},
      {"updater:download_and_install",
       [](auto& context, auto& call) { start_download(context, call, false); }},
      {"updater:install", updater_install},
  };
}

}  // namespace

std::span<const FrameworkCommand> updater_commands() {
  static const std::vector<FrameworkCommand> table = rows();
  return table;
}

}  // namespace hd::window
