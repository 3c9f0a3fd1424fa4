// The local studio: a loopback stand-in for the studio's servers that the end-to-end
// tests and the demo run the launcher against.
//
// It serves, on 127.0.0.1, the API below each environment's `api` address, the sign-in
// page of each `site` address (it approves at once) and a content store at
// "http://{content_host}/games/{game}/...". Clients reach those made-up host names by
// using the studio as their HTTP proxy (`http_proxy` = `proxy_address()`).
//
//   StudioOptions options;
//   options.data_folder = dir;
//   auto studio = std::move(Studio::open(options)).value();
//   GameSpec game;
//   game.id = "hollow";
//   studio->add_game(game);
//   studio->publish("hollow", "live", source_folder, "b1");
//   studio->start();
//   setenv("http_proxy", studio->proxy_address().c_str(), 1);
//
// Everything published is kept in the data folder (studio.json and the content store), so
// `Studio::open` on the same folder serves it again. All members are thread-safe; replies
// are made on the server's connection threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/result.h"
#include "product/product.h"
#include "studio/content_store.h"
#include "studio/game_spec.h"

namespace hd::studio {

enum class ObjectKind { Manifest, Chunk, Patch };

// A scripted answer of the API, for requests whose path below "/v1" (without the query)
// begins with `path_prefix` (empty: every API request).
struct ApiFault {
  std::string path_prefix;
  int status = 0;  // 0: the usual answer, after `delay`
  std::string body;
  std::chrono::milliseconds delay{0};
  bool drop = false;                   // the answer is cut off after its headers
  std::optional<std::uint64_t> count;  // requests it applies to; none: until cleared

  // The server's error body {"error": {"code", "message"}}.
  static ApiFault error(int status, std::string code, std::string message);
  // Any status with this body as it stands (an HTML page, a hand-made envelope...).
  static ApiFault reply(int status, std::string body);
  static ApiFault delayed(std::chrono::milliseconds delay);
  // A connection that drops: a 200 whose body never comes.
  static ApiFault dropped();
  ApiFault on(std::string path_prefix) &&;
  ApiFault limit(std::uint64_t requests) &&;
};

// A fault of the content store, for objects of `kind` (none: every kind) named `object`
// (a chunk key, or the object path below the content base such as "manifests/b1.json";
// empty: every object).
struct ContentFault {
  enum class Action { Drop, Corrupt, Delay, Answer };
  Action action = Action::Delay;
  std::optional<ObjectKind> kind;
  std::string object;
  std::uint64_t drop_after_bytes = 0;
  int status = 0;
  std::chrono::milliseconds delay{0};
  std::optional<std::uint64_t> count;

  // Sends the status line and this many bytes of the body, then closes the connection.
  static ContentFault drop_after(std::uint64_t bytes);
  // Serves wrong bytes: a chunk as a valid zstd frame of other content (one byte
  // changed), any other object with its last byte changed.
  static ContentFault corrupt(std::string object);
  static ContentFault delayed(std::chrono::milliseconds delay);
  static ContentFault answer(int status);
  ContentFault of(ObjectKind kind) &&;
  ContentFault on(std::string object) &&;
  ContentFault limit(std::uint64_t requests) &&;
};

// A fault of the launcher update: of the feed (FeedReply, BadSignature, OtherKey) or of
// the program's download (TamperedProgram, NoLength, Pieces, Answer).
struct UpdateFault {
  enum class Action {
    FeedReply,
    BadSignature,
    OtherKey,
    TamperedProgram,
    NoLength,
    Pieces,
    Answer
  };
  Action action = Action::FeedReply;
  int status = 0;
  std::string body;
  std::vector<std::uint64_t> piece_sizes;
  std::optional<std::uint64_t> count;

  // The feed answers this status and body as they stand.
  static UpdateFault feed_reply(int status, std::string body);
  // The feed's signature has one byte of its file signature changed.
  static UpdateFault bad_signature();
  // The feed's signature is made with another key under the update key's key id.
  static UpdateFault other_key();
  // The program goes out with one byte changed.
  static UpdateFault tampered_program();
  // The program goes out with chunked coding, announcing no length.
  static UpdateFault no_length();
  // The program goes out in pieces of these sizes (see `set_piece_gate`).
  static UpdateFault pieces(std::vector<std::uint64_t> sizes);
  // The program's download answers this status.
  static UpdateFault answer(int status);
  UpdateFault limit(std::uint64_t requests) &&;
};

struct LauncherReleaseOptions {
  std::optional<std::string> notes;
  // The `.minisig` text the feed carries; none: the studio signs the program with its
  // update key, prehashed, with the trusted comment "version:{version}".
  std::optional<std::string> signature;
  // The release's date as the feed gives it (for example "2025-05-01T12:00:00Z"); none:
  // the feed names no date.
  std::optional<std::string> date = std::nullopt;
};

struct KindTraffic {
  std::uint64_t requests = 0;  // every request, whatever the answer
  std::uint64_t served = 0;    // 200 answers whose body went out whole
  std::uint64_t bytes = 0;     // body bytes of 200 answers that went out
};

struct Traffic {
  KindTraffic manifests;
  KindTraffic chunks;
  KindTraffic patches;
  std::uint64_t expired = 0;  // 403 answers to a download token that was unknown or used up
  // Requests per object path below the content base ("chunks/ab/ab...zst").
  std::map<std::string, std::uint64_t> objects;
  // Requests per "{method} {path}", the path as sent with its query ("GET /v1/launcher/catalogue").
  std::map<std::string, std::uint64_t> api;
  // The most content requests that were in progress at one time.
  std::uint64_t peak_concurrent_objects = 0;
  // Requests per "{host}{path}" on the update feeds' hosts.
  std::map<std::string, std::uint64_t> updates;

  const KindTraffic& of(ObjectKind kind) const;
  KindTraffic& of(ObjectKind kind);
  std::uint64_t api_requests(const std::string& method_and_path) const;
  // The most requests any one object received.
  std::uint64_t most_requests_per_object() const;
};

enum class SignInAnswer {
  Approve,     // redirect with `code` and the state unchanged
  Decline,     // redirect with `error`
  WrongState,  // redirect with a code and another state
};

struct StudioOptions {
  Path data_folder;        // created when missing
  std::uint16_t port = 0;  // 0: the system picks one at start()
  std::string content_host = "content.studio.test";
};

// What a channel offers.
struct ChannelOffer {
  std::string build;
  std::optional<std::string> notes;
  std::optional<std::string> min_launcher;
};

class Studio {
 public:
  // Opens (or creates) the data folder and loads what was published there before.
  static Result<std::unique_ptr<Studio>> open(StudioOptions options);
  ~Studio();
  Studio(const Studio&) = delete;
  Studio& operator=(const Studio&) = delete;

  // Games and builds; each change is saved in the data folder at once.
  // Adds a game or replaces the game of the same id; empty fields take their defaults.
  Status add_game(GameSpec spec);
  std::optional<GameSpec> game(std::string_view game_id) const;
  // Publishes `source` as a build of the game and, unless `channel` is empty, makes the
  // channel (one the game offers) offer it with `notes`.
  Result<PublishedBuild> publish(std::string_view game_id, std::string_view channel,
                                 const Path& source, std::string_view build_id,
                                 const PublishOptions& options = {},
                                 std::optional<std::string> notes = std::nullopt);
  Status set_channel(std::string_view game_id, std::string_view channel, ChannelOffer offer);
  // A published build, read back from the store and checked.
  Result<PublishedBuild> build(std::string_view game_id, std::string_view build_id) const;
  const ContentStore& store() const;

  // Serving.
  Status start();
  void stop();
  std::uint16_t port() const;         // 0 before start()
  std::string proxy_address() const;  // "http://127.0.0.1:{port}"
  std::string content_base(std::string_view game_id) const;
  std::string manifest_address(std::string_view game_id, std::string_view build_id) const;

  // Sign-in. The API accepts this token from the start, for tests that skip the browser;
  // tokens handed out by the sign-in are accepted too.
  std::string sign_in_token() const;
  // Every sign-in token stops working: requests carrying one get 401.
  void revoke_sign_in_tokens();
  void set_sign_in_answer(SignInAnswer answer);

  // The catalogue, made and signed for every request. `at` is the current time in seconds
  // unless set here.
  void set_catalogue_at(std::optional<std::int64_t> at);
  Result<nlohmann::ordered_json> catalogue_payload(Environment environment, bool signed_in) const;
  // A catalogue envelope document over any payload, signed with an environment's key.
  Result<std::string> sign_catalogue(const nlohmann::ordered_json& payload,
                                     Environment key_environment) const;
  // The `posts` of the news reply (NewsPost objects).
  void set_news(nlohmann::json posts);

  // The launcher update: each environment's feed (its product `updateFeed`) offers the
  // last program published for it, at "{feed folder}/{version}/hearthdock" on the same
  // host. `version` is numbers joined by dots.
  Status publish_launcher(Environment environment, std::string_view version, const Path& program,
                          LauncherReleaseOptions options = {});
  // Runs on the connection's thread before each piece after the first of a `pieces`
  // download, with the piece's index: a test holds the next piece back there until the
  // launcher has the ones before. Kept across `clear_faults`.
  void set_piece_gate(std::function<void(std::size_t piece_index)> gate);
  // Runs on the connection's thread before each feed request is answered (after it was
  // counted): a test holds the feed's answers back there. Kept across `clear_faults`.
  void set_feed_gate(std::function<void()> gate);

  // Faults; they apply from the next request on.
  void add_fault(ApiFault fault);
  void add_fault(ContentFault fault);
  void add_fault(UpdateFault fault);
  // Download tokens handed out so far stop working after this many more objects (0: at
  // once). A channel request hands out a fresh token.
  void expire_download_tokens(std::uint64_t after_objects = 0);
  // Every token handed out from now on works for this many objects (none: without limit).
  void set_download_token_lifetime(std::optional<std::uint64_t> objects);
  // Drops every fault and token limit and the sign-in answer; revoked tokens stay revoked.
  void clear_faults();

  Traffic traffic() const;
  void reset_traffic();

  struct State;

 private:
  explicit Studio(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace hd::studio
