/*
 * Keeps the games, channel offers, tokens and scripted faults of a local test server behind one
 * mutex, and routes each request by its host name to an API, site, content or update handler.
 * `open` loads the saved state and writes it back, `start` gives the server a callback into that
 * state, and `stop` takes the server down before the state can go. Methods ending in `_locked`
 * expect the caller to hold the mutex; it is not recursive, so a public method that takes it must
 * not be called with it held. Faults, traffic counts, news and download tokens stay in memory and
 * are gone after a reopen.
 */
#include "studio/studio.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "encoding/hex.h"
#include "envelope/envelope.h"
#include "files/sha256.h"
#include "json/json_node.h"
#include "studio/studio_state.h"
#include "studio/test_keys.h"

namespace hd::studio {

// What studio.json holds.
struct SavedState {
  std::vector<GameSpec> games;
  // Game id, then channel id, to the offer.
  std::map<std::string, std::map<std::string, ChannelOffer>> channels;
  std::vector<std::string> sign_in_tokens;
  std::map<std::string, LauncherRelease> launcher_releases;
};

}  // namespace hd::studio

namespace hd {

// The strings here are the keys written to studio.json, so renaming one cuts existing data folders
// off from what they saved under the old key. The specialization has to come before the code below
// that reads or writes a `SavedState`, since that is where it is used.
template <>
struct RecordTraits<studio::ChannelOffer> {
  static constexpr const char* name = "ChannelOffer";
  static constexpr auto fields = std::tuple{
      field("build", &studio::ChannelOffer::build), field("notes", &studio::ChannelOffer::notes),
      field("minLauncher", &studio::ChannelOffer::min_launcher)};
};

template <>
struct RecordTraits<studio::LauncherRelease> {
  static constexpr const char* name = "LauncherRelease";
  static constexpr auto fields =
      std::tuple{field("version", &studio::LauncherRelease::version),
                 field("notes", &studio::LauncherRelease::notes),
                 field("date", &studio::LauncherRelease::date),
                 field("signature", &studio::LauncherRelease::signature)};
};

template <>
struct RecordTraits<studio::SavedState> {
  static constexpr const char* name = "SavedState";
  static constexpr auto fields = std::tuple{
      field("games", &studio::SavedState::games, Presence::Default),
      field("channels", &studio::SavedState::channels, Presence::Default),
      field("signInTokens", &studio::SavedState::sign_in_tokens, Presence::Default),
      field("launcherReleases", &studio::SavedState::launcher_releases, Presence::Default)};
};

}  // namespace hd

namespace hd::studio {
namespace {

constexpr const char* kStateFile = "studio.json";

// Cuts an address down to its lowercase host for comparing with a request's host: scheme first,
// then everything from the first `/`, `?` or `#`, then the port. `Api.test:8080/v1` becomes
// `api.test`. The path has to go before the port is looked for, because `rfind` would otherwise
// stop at a colon inside the path.
std::string host_of(std::string_view address) {
  if (std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
  }
  address = address.substr(0, address.find_first_of("/?#"));
  if (std::size_t colon = address.rfind(':'); colon != std::string_view::npos) {
    address = address.substr(0, colon);
  }
  std::string host(address);
  // `tolower` is only defined for values an unsigned char can hold, hence the parameter type.
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host;
}

// The starting news of every opened studio, until `set_news` replaces it. The posts stand with the
// larger `publish_at` first, and the second has a null summary, so a reader of the reply has to
// accept both forms.
nlohmann::json default_news() {
  return nlohmann::json::array({
      {{"id", "post-2"},
       {"slug", "winter-update"},
       {"title", "The winter update is out"},
       {"summary", "New maps, a calmer menu and faster downloads."},
       {"publish_at", 1767225600}},
      {{"id", "post-1"},
       {"slug", "welcome"},
       {"title", "Welcome to the launcher"},
       {"summary", nullptr},
       {"publish_at", 1764547200}},
  });
}

}  // namespace

// Each byte becomes two hex digits, so 16 bytes give 32 characters. A failing random source ends
// the process, so no caller ever gets a token made from the zero-filled buffer.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    std::fprintf(stderr, "the random source failed\n");
    std::abort();
  }
  return hex_text(raw);
}

HttpResponse json_reply(int status, const nlohmann::ordered_json& body) {
  return HttpResponse::text(status, dump_json(body, JsonStyle::Compact), "application/json");
}

// Uses the same body shape as `ApiFault::error`, so a scripted error and a real one look alike to
// the client; change both together.
HttpResponse error_reply(int status, std::string_view code, std::string_view message) {
  return json_reply(status, {{"error", {{"code", code}, {"message", message}}}});
}

// ---- faults and traffic -------------------------------------------------------------

ApiFault ApiFault::error(int status, std::string code, std::string message) {
  nlohmann::ordered_json body = {{"error", {{"code", code}, {"message", message}}}};
  return reply(status, dump_json(body, JsonStyle::Compact));
}
// The body is not checked or parsed, so it may be something other than JSON.
ApiFault ApiFault::reply(int status, std::string body) {
  ApiFault fault;
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}
// Leaves `status` at 0, which is what keeps the usual answer in place after the wait.
ApiFault ApiFault::delayed(std::chrono::milliseconds delay) {
  ApiFault fault;
  fault.delay = delay;
  return fault;
}
ApiFault ApiFault::dropped() {
  ApiFault fault;
  fault.drop = true;
  return fault;
}
// The `&&` setters work on temporaries, so calls chain as in
// `ApiFault::dropped().on("/launcher").limit(2)`; a named fault needs `std::move` first. Without
// `limit`, `count` stays empty and the fault lasts until `clear_faults`.
ApiFault ApiFault::on(std::string prefix) && {
  path_prefix = std::move(prefix);
  return std::move(*this);
}
ApiFault ApiFault::limit(std::uint64_t requests) && {
  count = requests;
  return std::move(*this);
}

ContentFault ContentFault::drop_after(std::uint64_t bytes) {
  ContentFault fault;
  fault.action = Action::Drop;
  fault.drop_after_bytes = bytes;
  return fault;
}
ContentFault ContentFault::corrupt(std::string object) {
  ContentFault fault;
  fault.action = Action::Corrupt;
  fault.object = std::move(object);
  return fault;
}
ContentFault ContentFault::delayed(std::chrono::milliseconds delay) {
  ContentFault fault;
  fault.action = Action::Delay;
  fault.delay = delay;
  return fault;
}
ContentFault ContentFault::answer(int status) {
  ContentFault fault;
  fault.action = Action::Answer;
  fault.status = status;
  return fault;
}
// Narrows the fault to one kind of object. It combines with `on`, as each setter fills its own
// field and leaves the others alone.
ContentFault ContentFault::of(ObjectKind object_kind) && {
  kind = object_kind;
  return std::move(*this);
}
ContentFault ContentFault::on(std::string name) && {
  object = std::move(name);
  return std::move(*this);
}
ContentFault ContentFault::limit(std::uint64_t requests) && {
  count = requests;
  return std::move(*this);
}

// Patches are returned after the switch so that every path returns a reference. A kind added to
// the enum without a case here would be counted as a patch.
KindTraffic& Traffic::of(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Manifest:
      return manifests;
    case ObjectKind::Chunk:
      return chunks;
    case ObjectKind::Patch:
      break;
  }
  return patches;
}

// Borrows the other overload's switch. That overload changes nothing itself, and its result turns
// const again on return.
const KindTraffic& Traffic::of(ObjectKind kind) const {
  return const_cast<Traffic*>(this)->of(kind);
}

// Looks the key up with `find` because `operator[]` would insert a missing entry and cannot be
// used on a const map. A request never seen counts as 0.
std::uint64_t Traffic::api_requests(const std::string& method_and_path) const {
  auto it = api.find(method_and_path);
  return it == api.end() ? 0 : it->second;
}

// Gives 0 when no object was requested. A result of 1 means that no object was fetched twice.
std::uint64_t Traffic::most_requests_per_object() const {
  std::uint64_t most = 0;
  for (const auto& [path, requests] : objects) most = std::max(most, requests);
  return most;
}

// ---- state --------------------------------------------------------------------------

Status Studio::State::save_locked() const {
  // Copies the state into the saved form and rewrites the whole file on each call. A new field of
  // the state survives a reopen only if it is added to `SavedState`, to its traits, here and in
  // `open`.
  SavedState saved;
  saved.games = games;
  saved.channels = channels;
  saved.sign_in_tokens.assign(sign_in_tokens.begin(), sign_in_tokens.end());
  saved.launcher_releases = launcher_releases;
  return write_whole_file(options.data_folder / kStateFile,
                          write_json_text(saved, JsonStyle::Pretty));
}

// The pointer leads into the `games` vector, where `add_game` may overwrite the entry or move it
// by growing the vector. Use it only while the mutex is held, and copy the game to keep it longer.
const GameSpec* Studio::State::find_game_locked(std::string_view game_id) const {
  for (const GameSpec& game : games) {
    if (game.id == game_id) return &game;
  }
  return nullptr;
}

// Answers from the `builds` cache and reads the store only on a miss. A failed load returns before
// anything is cached, so the next call tries again. The load runs with the mutex held, so other
// users of the state wait for it.
Result<BuildInfo> Studio::State::build_info_locked(const GameSpec& game,
                                                   const std::string& build_id) {
  auto key = std::make_pair(game.id, build_id);
  if (auto it = builds.find(key); it != builds.end()) return it->second;
  ASSIGN_OR_RETURN(PublishedBuild published, store.load(game, build_id));
  BuildInfo info{published.sha256, published.total_bytes};
  builds[key] = info;
  return info;
}

// Lists the games offered in this environment, in the order of `games`. One game whose entry
// cannot be made fails the whole payload instead of being left out.
Result<nlohmann::ordered_json> Studio::State::catalogue_payload_locked(Environment environment,
                                                                       bool signed_in) const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const GameSpec& game : games) {
    if (std::find(game.environments.begin(), game.environments.end(), environment) ==
        game.environments.end()) {
      continue;
    }
    ASSIGN_OR_RETURN(nlohmann::ordered_json entry, catalogue_game(game, signed_in));
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["v"] = 1;
  payload["env"] = std::string(environment_name(environment));
  payload["at"] = catalogue_at ? *catalogue_at : static_cast<std::int64_t>(std::time(nullptr));
  // A default-made JSON value is null, so the key is present for signed-out clients too.
  payload["account"] = signed_in ? nlohmann::ordered_json("player-1") : nlohmann::ordered_json();
  payload["games"] = std::move(list);
  return payload;
}

std::string Studio::State::new_download_token_locked() {
  std::string token = "dl-" + random_hex(16);
  // The token takes a copy of the current lifetime, so a later `set_download_token_lifetime`
  // affects only tokens made after it.
  download_tokens[token] = DownloadToken{token_lifetime};
  return token;
}

// Waits without blocking the studio: `wait_for` gives up the mutex while it sleeps and takes it
// back before returning. Anything read from the state before the call may have changed by then.
// Returns false when the studio is stopping, in which case the caller should give up its answer; a
// delay of zero or less returns at once with the lock kept.
bool Studio::State::wait_locked(std::unique_lock<std::mutex>& lock,
                                std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return !stopping;
  // The predicate keeps a spurious wake-up from ending the delay early.
  wake.wait_for(lock, delay, [&] { return stopping; });
  return !stopping;
}

// Picks the handler by exact host comparison, and the first match wins. If two configured
// addresses share a host, the earlier branch takes all its requests: an update feed on the
// production API's host would never reach `handle_updates`. The mutex is not taken here, which
// leaves the locking to the handlers.
HttpResponse Studio::State::handle(const HttpRequest& request) {
  const Environments& environments = product().environments;
  if (request.host == host_of(environments.production.api)) {
    return handle_api(Environment::Production, request);
  }
  if (request.host == host_of(environments.staging.api))
    return handle_api(Environment::Staging, request);
  if (request.host == host_of(environments.production.site)) {
    return handle_site(Environment::Production, request);
  }
  if (request.host == host_of(environments.staging.site))
    return handle_site(Environment::Staging, request);
  if (request.host == options.content_host) return handle_content(request);
  if (request.host == host_of(environments.production.updateFeed)) {
    return handle_updates(Environment::Production, request);
  }
  if (request.host == host_of(environments.staging.updateFeed)) {
    return handle_updates(Environment::Staging, request);
  }
  // Clients use the studio as their proxy, so requests for unrelated hosts can arrive too; they
  // are answered here and not forwarded.
  return HttpResponse::text(502, "the local studio does not serve " + request.host + "\n",
                            "text/plain");
}

// ---- Studio -------------------------------------------------------------------------

Studio::Studio(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The server's callback holds a plain pointer to the state, so the server has to stop before
// `state_` is destroyed.
Studio::~Studio() { stop(); }

Result<std::unique_ptr<Studio>> Studio::open(StudioOptions options) {
  if (options.data_folder.empty()) return Error("the studio needs a data folder");
  std::error_code error;
  std::filesystem::create_directories(options.data_folder, error);
  if (error) {
    return io_error(error.value(), error.message())
        .context("create " + options.data_folder.string());
  }
  // `handle` compares this name as it stands, while the other hosts go through `host_of`, so it is
  // lowercased once here.
  std::transform(options.content_host.begin(), options.content_host.end(),
                 options.content_host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto state = std::make_unique<State>(std::move(options));
  // `options` has been moved from, so the folder is read through the state from here on.
  Path state_file = state->options.data_folder / kStateFile;
  if (std::filesystem::exists(state_file, error)) {
    ASSIGN_OR_RETURN(std::string text, read_whole_file(state_file));
    ASSIGN_OR_RETURN(
        SavedState saved,
        std::move(read_json_text<SavedState>(text)).with_context("read " + state_file.string()));
    // Defaults are filled in again on loading, as `add_game` does, so fields saved empty get a
    // value too.
    for (GameSpec& game : saved.games) state->games.push_back(with_defaults(std::move(game)));
    state->channels = std::move(saved.channels);
    state->sign_in_tokens.insert(saved.sign_in_tokens.begin(), saved.sign_in_tokens.end());
    state->launcher_releases = std::move(saved.launcher_releases);
  }
  // Only a folder without saved tokens gets a new one, so a token stays valid across reopening.
  // After `revoke_sign_in_tokens`, the next open lands here and makes a fresh one.
  if (state->sign_in_tokens.empty()) state->sign_in_tokens.insert("st-" + random_hex(16));
  state->fixed_sign_in_token = *state->sign_in_tokens.begin();
  state->news = default_news();
  {
    std::lock_guard lock(state->mutex);
    // Saving right away keeps a token made just above and creates the file for a new folder. It
    // also shows at opening, not at the first change, that the folder cannot be written.
    RETURN_IF_ERROR(state->save_locked());
  }
  // The constructor is private, which rules out `std::make_unique`.
  return std::unique_ptr<Studio>(new Studio(std::move(state)));
}

Status Studio::add_game(GameSpec spec) {
  spec = with_defaults(std::move(spec));
  if (spec.id.empty()) return Error("a game needs an id");
  // Runs before the lock and before any change, so a spec whose seed cannot be had leaves the list
  // untouched.
  RETURN_IF_ERROR(release_seed(spec));
  std::lock_guard lock(state_->mutex);
  auto same = std::find_if(state_->games.begin(), state_->games.end(),
                           [&](const GameSpec& game) { return game.id == spec.id; });
  // Replacing in place keeps the game's position, and with it the order of the catalogue.
  if (same != state_->games.end()) {
    *same = std::move(spec);
  } else {
    state_->games.push_back(std::move(spec));
  }
  return state_->save_locked();
}

// Returns a copy, so the caller can go on using the game after the mutex is released.
std::optional<GameSpec> Studio::game(std::string_view game_id) const {
  std::lock_guard lock(state_->mutex);
  const GameSpec* game = state_->find_game_locked(game_id);
  return game ? std::optional<GameSpec>(*game) : std::nullopt;
}

Result<PublishedBuild> Studio::publish(std::string_view game_id, std::string_view channel,
                                       const Path& source, std::string_view build_id,
                                       const PublishOptions& options,
                                       std::optional<std::string> notes) {
  // `game` takes and releases the mutex itself, so it has to be called before the lock further
  // down. The work continues on this copy of the spec.
  std::optional<GameSpec> spec = game(game_id);
  if (!spec) return Error("no game " + std::string(game_id));
  // Checked before the store does its work, so a mistyped channel leaves no build behind. An empty
  // channel skips the check and publishes a build that no channel offers.
  if (!channel.empty() && std::none_of(spec->channels.begin(), spec->channels.end(),
                                       [&](const ChannelSpec& c) { return c.id == channel; })) {
    return Error("the game " + spec->id + " offers no channel " + std::string(channel));
  }
  // Publishing runs without the lock, so the studio keeps serving meanwhile.
  ASSIGN_OR_RETURN(PublishedBuild published,
                   state_->store.publish(*spec, source, build_id, options));
  std::lock_guard lock(state_->mutex);
  // Overwrites any cached entry, so publishing again under the same id does not leave the old hash
  // and size in use.
  state_->builds[{spec->id, std::string(build_id)}] =
      BuildInfo{published.sha256, published.total_bytes};
  if (!channel.empty()) {
    // Replaces the channel's whole offer, including a minimum launcher version set earlier through
    // `set_channel`.
    state_->channels[spec->id][std::string(channel)] =
        ChannelOffer{std::string(build_id), std::move(notes), {}};
    RETURN_IF_ERROR(state_->save_locked());
  }
  return published;
}

Status Studio::set_channel(std::string_view game_id, std::string_view channel, ChannelOffer offer) {
  std::lock_guard lock(state_->mutex);
  const GameSpec* spec = state_->find_game_locked(game_id);
  if (spec == nullptr) return Error("no game " + std::string(game_id));
  // Loads the build, or finds it in the cache, before the offer changes, so a channel cannot be
  // pointed at a build the store fails to load.
  RETURN_IF_ERROR(state_->build_info_locked(*spec, offer.build));
  state_->channels[spec->id][std::string(channel)] = std::move(offer);
  return state_->save_locked();
}

Result<PublishedBuild> Studio::build(std::string_view game_id, std::string_view build_id) const {
  std::optional<GameSpec> spec = game(game_id);
  if (!spec) return Error("no game " + std::string(game_id));
  // Goes to the store directly and bypasses the `builds` cache, as the caller wants the whole
  // build and not just its hash and size.
  return state_->store.load(*spec, build_id);
}

const ContentStore& Studio::store() const { return state_->store; }

// Does nothing when the server already runs. After `stop`, it can be called again on the same
// studio.
Status Studio::start() {
  std::lock_guard lock(state_->mutex);
  if (state_->server) return {};
  // Has to be cleared before requests come in; left over from an earlier `stop`, it would make
  // every `wait_locked` report that the studio is stopping.
  state_->stopping = false;
  ASSIGN_OR_RETURN(
      state_->server,
      HttpServer::start(state_->options.port, [state = state_.get()](const HttpRequest& request) {
        return state->handle(request);
      }));
  // Read back from the server because the option may be 0, where the system chooses the port.
  state_->port = state_->server->port();
  return {};
}

// Moves the server out under the lock but stops it after releasing the lock. A connection thread
// woken from `wait_locked` needs the mutex to return, so stopping the server with the mutex held
// could leave both waiting for each other. A second call finds no server and only sets the flags
// again.
void Studio::stop() {
  std::unique_ptr<HttpServer> server;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
    server = std::move(state_->server);
    state_->port = 0;
  }
  if (server) server->stop();
}

std::uint16_t Studio::port() const {
  std::lock_guard lock(state_->mutex);
  return state_->port;
}

std::string Studio::proxy_address() const { return "http://127.0.0.1:" + std::to_string(port()); }

// Carries no port, since clients reach this host through the proxy and not by connecting to it.
std::string Studio::content_base(std::string_view game_id) const {
  return "http://" + state_->options.content_host + "/games/" + std::string(game_id);
}

std::string Studio::manifest_address(std::string_view game_id, std::string_view build_id) const {
  return content_base(game_id) + "/manifests/" + std::string(build_id) + ".json";
}

std::string Studio::sign_in_token() const {
  std::lock_guard lock(state_->mutex);
  return state_->fixed_sign_in_token;
}

void Studio::revoke_sign_in_tokens() {
  std::lock_guard lock(state_->mutex);
  // `fixed_sign_in_token` is kept, so `sign_in_token` still returns the old token, which a test
  // can send to see it refused.
  state_->sign_in_tokens.clear();
  static_cast<void>(state_->save_locked());
}

void Studio::set_sign_in_answer(SignInAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->sign_in_answer = answer;
}

void Studio::set_catalogue_at(std::optional<std::int64_t> at) {
  std::lock_guard lock(state_->mutex);
  state_->catalogue_at = at;
}

Result<nlohmann::ordered_json> Studio::catalogue_payload(Environment environment,
                                                         bool signed_in) const {
  std::lock_guard lock(state_->mutex);
  return state_->catalogue_payload_locked(environment, signed_in);
}

// The key id and the key come from the same environment, but the payload is sealed as given. Its
// `env` may therefore name another environment than the key's, which lets a test make a mismatched
// catalogue.
Result<std::string> Studio::sign_catalogue(const nlohmann::ordered_json& payload,
                                           Environment key_environment) const {
  std::string kid = "catalogue-" + std::string(environment_name(key_environment));
  ASSIGN_OR_RETURN(Envelope envelope,
                   seal_envelope("qmw-catalogue", kid, dump_json(payload, JsonStyle::Compact),
                                 test_keys().catalogue(key_environment)));
  return write_envelope_json(envelope);
}

void Studio::set_news(nlohmann::json posts) {
  std::lock_guard lock(state_->mutex);
  state_->news = std::move(posts);
}

void Studio::add_fault(ApiFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->api_faults.push_back(std::move(fault));
}

void Studio::add_fault(UpdateFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->update_faults.push_back(std::move(fault));
}

void Studio::add_fault(ContentFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->content_faults.push_back(std::move(fault));
}

void Studio::expire_download_tokens(std::uint64_t after_objects) {
  std::lock_guard lock(state_->mutex);
  for (auto& [token, state] : state_->download_tokens) {
    // Only ever lowers a limit. With `after_objects` 5, a token with 2 left keeps 2, one with 9
    // left drops to 5, and one without a limit gets 5.
    state.objects_left = std::min(after_objects, state.objects_left.value_or(after_objects));
  }
}

void Studio::set_download_token_lifetime(std::optional<std::uint64_t> objects) {
  std::lock_guard lock(state_->mutex);
  state_->token_lifetime = objects;
}

void Studio::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->api_faults.clear();
  state_->content_faults.clear();
  state_->update_faults.clear();
  state_->token_lifetime.reset();
  // Lifting the limit also revives tokens that were used up, since 0 objects left becomes no
  // limit. News, the fixed catalogue time and the traffic counts are not touched.
  for (auto& [token, state] : state_->download_tokens) state.objects_left.reset();
  state_->sign_in_answer = SignInAnswer::Approve;
}

// Returns a copy taken under the lock, so its counts belong to one moment and do not move while a
// test compares them.
Traffic Studio::traffic() const {
  std::lock_guard lock(state_->mutex);
  return state_->traffic;
}

void Studio::reset_traffic() {
  std::lock_guard lock(state_->mutex);
  state_->traffic = Traffic{};
}

}  // namespace hd::studio
