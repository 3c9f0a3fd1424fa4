// The studio's inner state, shared by its state code (studio.cc) and its request
// handlers (studio_api.cc for the API and the sign-in page, studio_content.cc for the
// content store). Not part of the studio's API.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "studio/http_server.h"
#include "studio/studio.h"

namespace hd::studio {

struct PendingCode {
  std::string challenge;
  std::string redirect_uri;
  bool used = false;
};

struct DownloadToken {
  std::optional<std::uint64_t> objects_left;  // none: no limit
};

struct BuildInfo {
  std::string sha256;
  std::uint64_t total_bytes = 0;
};

// A launcher the update feed offers; its program is `launcher_program_path`.
struct LauncherRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string signature;  // the .minisig text
};

struct Studio::State {
  explicit State(StudioOptions studio_options)
      : options(std::move(studio_options)), store(options.data_folder) {}

  HttpResponse handle(const HttpRequest& request);
  HttpResponse handle_api(Environment environment, const HttpRequest& request);
  HttpResponse handle_site(Environment environment, const HttpRequest& request);
  HttpResponse handle_content(const HttpRequest& request);
  HttpResponse handle_updates(Environment environment, const HttpRequest& request);
  Path launcher_program_path(Environment environment, std::string_view version) const;

  // Everything below is guarded by `mutex` unless noted.
  Status save_locked() const;
  const GameSpec* find_game_locked(std::string_view game_id) const;
  Result<BuildInfo> build_info_locked(const GameSpec& game, const std::string& build_id);
  Result<nlohmann::ordered_json> catalogue_payload_locked(Environment environment,
                                                          bool signed_in) const;
  std::string new_download_token_locked();
  // Waits `delay` unless the studio stops first; false when it stops.
  bool wait_locked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay);

  const StudioOptions options;  // not guarded: never changes
  const ContentStore store;     // not guarded: never changes

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::unique_ptr<HttpServer> server;
  std::uint16_t port = 0;

  std::vector<GameSpec> games;
  std::map<std::string, std::map<std::string, ChannelOffer>> channels;  // game → channel → offer
  std::map<std::pair<std::string, std::string>, BuildInfo> builds;      // (game, build)

  std::string fixed_sign_in_token;
  std::set<std::string> sign_in_tokens;  // every accepted token, the fixed one included
  std::map<std::string, PendingCode> codes;
  SignInAnswer sign_in_answer = SignInAnswer::Approve;

  std::map<std::string, DownloadToken> download_tokens;
  std::optional<std::uint64_t> token_lifetime;

  std::optional<std::int64_t> catalogue_at;
  nlohmann::json news;

  std::vector<ApiFault> api_faults;
  std::vector<ContentFault> content_faults;
  std::vector<UpdateFault> update_faults;
  std::map<std::string, LauncherRelease> launcher_releases;  // by environment name
  std::function<void(std::size_t)> piece_gate;
  std::function<void()> feed_gate;

  Traffic traffic;
  std::uint64_t objects_in_flight = 0;
};

// Random text for tokens and codes: `bytes` random bytes as lower-case hexadecimal.
std::string random_hex(std::size_t bytes);

// JSON reply helpers.
HttpResponse json_reply(int status, const nlohmann::ordered_json& body);
HttpResponse error_reply(int status, std::string_view code, std::string_view message);

}  // namespace hd::studio
