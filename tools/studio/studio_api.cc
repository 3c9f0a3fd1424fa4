// The API below "/v1" and the web site's sign-in page.
#include <algorithm>
#include <ctime>

#include "auth/form_encoding.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "envelope/envelope.h"
#include "files/sha256.h"
#include "json/json_node.h"
#include "studio/studio_state.h"
#include "studio/test_keys.h"

namespace hd::studio {
namespace {

// Added to the current time to give the client its dlTokenExpires. The content handler does not
// look at the clock: there a download token lives as long as its entry and its objects_left allow.
constexpr std::int64_t kDownloadTokenSeconds = 3600;

// Empty pieces are dropped, so "/launcher/games/abc/status" gives four pieces and a doubled or
// trailing slash adds none. The loop runs while start is at most the length, and ends because the
// last step sets start one past it.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) pieces.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string form_decode(std::string_view text) { return percent_decode(text, SpaceForm::Plus); }

// Name and value are decoded only after the split at "&" and "=", so an encoded "&" or "=" stays
// part of its text. The first match wins. A bare "kind" gives an empty string, while an absent key
// gives nullopt.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    std::size_t equals = piece.find('=');
    if (!piece.empty() && form_decode(piece.substr(0, equals)) == key) {
      return equals == std::string_view::npos ? std::string()
                                              : form_decode(piece.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Only the launcher's own loopback listener may receive a sign-in code.
bool loopback_redirect(std::string_view address) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    if (address.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = address.substr(prefix.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > 5) return false;
    return digits == rest.size() || rest[digits] == '/';
  }
  return false;
}

// Title and text go into the markup unescaped, so callers must pass text that is already valid
// HTML; handle_site passes literals.
HttpResponse page(int status, std::string_view title, std::string_view text) {
  std::string body = "<!doctype html><meta charset=\"utf-8\"><title>" + std::string(title) +
                     "</title><h1>" + std::string(title) + "</h1><p>" + std::string(text) + "</p>";
  return HttpResponse::text(status, std::move(body), "text/html; charset=utf-8");
}

// PKCE's S256 form: the raw digest bytes, not their hexadecimal text, are encoded as base64url.
// The result is compared as text with the challenge that handle_site stored.
std::string challenge_of(std::string_view verifier) {
  Sha256 hash;
  hash.update(verifier);
  Digest digest = hash.finish();
  return encode_base64_url(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

enum class Caller { Nobody, SignedIn, BadToken };

}  // namespace

HttpResponse Studio::State::handle_api(Environment environment, const HttpRequest& request) {
  std::unique_lock lock(mutex);
  // Counted before any check, so refused and scripted requests show up too. A key looks like "GET
  // /v1/content/posts?limit=5", and the "?" is left out when there is no query.
  ++traffic.api[request.method + " " + request.path +
                (request.query.empty() ? "" : "?" + request.query)];
  if (request.path.rfind("/v1/", 0) != 0) return error_reply(404, "not_found", "No such endpoint.");
  // Cutting three characters keeps the slash: "/v1/launcher/token" becomes "/launcher/token". The
  // path prefixes of the faults are compared with this shorter form.
  const std::string path = request.path.substr(3);

  std::chrono::milliseconds delay{0};
  std::optional<HttpResponse> scripted;
  for (auto it = api_faults.begin(); it != api_faults.end();) {
    bool matches = path.rfind(it->path_prefix, 0) == 0;
    // A fault that only delays applies each time it matches, so delays add up. One that scripts a
    // reply applies only while no reply is chosen, and one passed over keeps its count. Two
    // single-use faults with status 500 and 503 on one path therefore answer two requests in turn.
    bool applies = matches && ((it->status == 0 && !it->drop) || !scripted);
    if (applies) {
      delay += it->delay;
      if (it->drop) {
        // The body must not be empty: with the cut at 0 bytes, the reply then falls short of the
        // body it was given.
        scripted = HttpResponse::text(200, std::string(64, ' '), "application/json");
        scripted->drop_after_bytes = 0;
      } else if (it->status != 0) {
        bool html = !it->body.empty() && it->body.front() == '<';
        scripted =
            HttpResponse::text(it->status, it->body, html ? "text/html" : "application/json");
      }
      // A fault without a count stays for good. After an erase, the iterator already points at the
      // next fault, so the increment below has to be skipped.
      if (it->count && --*it->count == 0) {
        it = api_faults.erase(it);
        continue;
      }
    }
    ++it;
  }
  // Fault counts are settled before this wait, and the sign-in token is looked up after it, so a
  // token removed during the delay is refused.
  if (!wait_locked(lock, delay)) return error_reply(503, "server", "The studio is shutting down.");
  if (scripted) return *scripted;

  Caller caller = Caller::Nobody;
  std::string token;
  if (const std::string* authorization = request.header("authorization")) {
    // A header with another scheme gives an empty token, which is looked up like the rest and
    // normally ends as BadToken. Only a request with no header at all stays Nobody.
    token = authorization->rfind("Bearer ", 0) == 0 ? authorization->substr(7) : std::string();
    caller = sign_in_tokens.count(token) != 0 ? Caller::SignedIn : Caller::BadToken;
  }
  auto unauthorized = [] {
    return error_reply(401, "unauthorized", "Your sign-in has expired. Please sign in again.");
  };
  std::vector<std::string> pieces = split_path(path);
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";

  // POST /launcher/token: the sign-in's code for a token, checked against its PKCE
  // challenge and redirect address.
  if (post && path == "/launcher/token") {
    Result<nlohmann::json> body = parse_json_value(request.body);
    // Unreadable JSON, a body that is no object, an absent key and a value that is no string all
    // give an empty string, so the checks below need no separate error path.
    auto text = [&](const char* key) -> std::string {
      if (!body.ok() || !body->is_object() || !body->contains(key) || !(*body)[key].is_string())
        return {};
      return (*body)[key].get<std::string>();
    };
    std::string code = text("code");
    std::string redirect_uri = text("redirectUri");
    std::string verifier = text("verifier");
    auto pending = codes.find(code);
    if (code.empty() || pending == codes.end() || pending->second.used) {
      return error_reply(400, "invalid_grant", "This sign-in has expired. Please sign in again.");
    }
    // The code is spent before its checks, so a wrong verifier uses it up as well, and a second
    // try gets the "expired" reply above.
    pending->second.used = true;
    if (pending->second.redirect_uri != redirect_uri ||
        challenge_of(verifier) != pending->second.challenge) {
      return error_reply(400, "invalid_grant",
                         "This sign-in could not be checked. Please sign in again.");
    }
    std::string issued = "st-" + random_hex(16);
    sign_in_tokens.insert(issued);
    // The token already counts in memory, so a failed save does not fail the sign-in.
    static_cast<void>(save_locked());
    return json_reply(200, {{"token", issued}});
  }

  // From here on a request is either anonymous or properly signed in. A bad token is refused even
  // where no token would do, as for the catalogue.
  if (caller == Caller::BadToken) return unauthorized();

  // Signing out without a token succeeds and changes nothing. Repeating it with the same token
  // gets 401, because the first call removed that token.
  if (post && path == "/auth/signout") {
    if (caller == Caller::SignedIn) {
      sign_in_tokens.erase(token);
      static_cast<void>(save_locked());
    }
    return json_reply(200, nlohmann::ordered_json::object());
  }

  if (get && path == "/launcher/catalogue") {
    // An error in the payload is carried into the envelope's Result, so one check below answers
    // both a failed payload and a failed seal.
    Result<nlohmann::ordered_json> payload =
        catalogue_payload_locked(environment, caller == Caller::SignedIn);
    Result<Envelope> envelope =
        payload.ok()
            ? seal_envelope(
                  "qmw-catalogue", "catalogue-" + std::string(environment_name(environment)),
                  dump_json(*payload, JsonStyle::Compact), test_keys().catalogue(environment))
            : Result<Envelope>(payload.error());
    if (!envelope.ok()) return error_reply(500, "server", envelope.error().chain());
    return HttpResponse::text(200, write_envelope_json(*envelope), "application/json");
  }

  if (get && path == "/content/posts") {
    std::optional<std::string> kind = query_value(request.query, "kind");
    std::optional<std::string> limit_text = query_value(request.query, "limit");
    std::size_t limit = news.size();
    // At most five digits are accepted, so std::stoul cannot overflow or throw. With 8 posts,
    // "limit=3" gives 3, while "limit=abc" or "limit=100000" is ignored and gives all 8.
    if (limit_text && !limit_text->empty() && limit_text->size() < 6 &&
        std::all_of(limit_text->begin(), limit_text->end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      limit = std::min<std::size_t>(limit, std::stoul(*limit_text));
    }
    nlohmann::json posts = nlohmann::json::array();
    // No kind means "news". Another kind gives an empty list rather than an error.
    if (kind.value_or("news") == "news" && news.is_array()) {
      for (std::size_t i = 0; i < limit; ++i) posts.push_back(news[i]);
    }
    return json_reply(200, {{"posts", write_value(posts)}});
  }

  if (get && pieces.size() >= 4 && pieces[0] == "launcher" && pieces[1] == "games") {
    if (caller != Caller::SignedIn) return unauthorized();
    const GameSpec* game = find_game_locked(pieces[2]);
    // A game that exists but is not offered in this environment gets the same reply as an unknown
    // one.
    if (game == nullptr || std::find(game->environments.begin(), game->environments.end(),
                                     environment) == game->environments.end()) {
      return error_reply(404, "not_found", "There is no such game.");
    }

    if (pieces.size() == 4 && pieces[3] == "status") {
      nlohmann::ordered_json channel_ids = nlohmann::ordered_json::array();
      // The player's own channel list, when it has entries, replaces the game's full list.
      if (!game->you.channels.empty()) {
        for (const std::string& id : game->you.channels) channel_ids.push_back(id);
      } else {
        for (const ChannelSpec& channel : game->channels) channel_ids.push_back(channel.id);
      }
      return json_reply(200, {{"account",
                               {{"id", "player-1"},
                                {"email", "player@studio.test"},
                                {"displayName", "Test Player"},
                                {"verified", true}}},
                              {"grade", game->you.grade},
                              {"channels", std::move(channel_ids)},
                              {"expiresAt", nullptr}});
    }

    if (pieces.size() == 5 && pieces[3] == "channels") {
      const std::string& channel_id = pieces[4];
      if (std::none_of(game->channels.begin(), game->channels.end(),
                       [&](const ChannelSpec& c) { return c.id == channel_id; })) {
        return error_reply(404, "no_channel", "This game has no such release channel.");
      }
      auto offers = channels.find(game->id);
      // An unknown channel was answered with "no_channel" above; a known one without an offer gets
      // "no_build", so the client can tell the two apart.
      if (offers == channels.end() || offers->second.count(channel_id) == 0) {
        return error_reply(404, "no_build", "Nothing has been released on this channel yet.");
      }
      const ChannelOffer offer = offers->second.at(channel_id);
      Result<BuildInfo> info = build_info_locked(*game, offer.build);
      if (!info.ok()) return error_reply(500, "server", info.error().chain());
      nlohmann::ordered_json reply = nlohmann::ordered_json::object();
      reply["channel"] = channel_id;
      reply["build"] = offer.build;
      // This address has to keep the form that parse_object accepts in the content store.
      reply["manifest"] = "http://" + options.content_host + "/games/" + game->id + "/manifests/" +
                          offer.build + ".json";
      reply["manifestSha256"] = info->sha256;
      reply["totalBytes"] = info->total_bytes;
      reply["notes"] = write_value(offer.notes);
      reply["minLauncher"] = write_value(offer.min_launcher);
      // Issued after the failing steps, so a refused request leaves no download token behind.
      reply["dlToken"] = new_download_token_locked();
      reply["dlTokenExpires"] =
          static_cast<std::int64_t>(std::time(nullptr)) + kDownloadTokenSeconds;
      return json_reply(200, reply);
    }
  }
  return error_reply(404, "not_found", "No such endpoint.");
}

HttpResponse Studio::State::handle_site(Environment, const HttpRequest& request) {
  if (request.method != "GET" || request.path != "/launcher/signin") {
    return page(404, "Not found", "The local studio has no such page.");
  }
  std::optional<std::string> challenge = query_value(request.query, "challenge");
  std::optional<std::string> redirect_uri = query_value(request.query, "redirect_uri");
  std::optional<std::string> state = query_value(request.query, "state");
  // The redirect address is checked before it is used, so a bad link gets an error page here and
  // no redirect. An empty state is accepted, an empty challenge is not.
  if (!challenge || challenge->empty() || !state || !redirect_uri ||
      !loopback_redirect(*redirect_uri)) {
    return page(400, "This sign-in link is not valid",
                "Start the sign-in again from the launcher.");
  }

  std::lock_guard lock(mutex);
  std::string location = *redirect_uri + (redirect_uri->find('?') == std::string::npos ? "?" : "&");
  switch (sign_in_answer) {
    case SignInAnswer::Decline:
      location += "error=access_denied&state=" + form_encode(*state);
      break;
    case SignInAnswer::Approve:
    case SignInAnswer::WrongState: {
      std::string code = random_hex(16);
      // The challenge and the address are kept with the code, because the later token request must
      // match both.
      codes[code] = PendingCode{*challenge, *redirect_uri, false};
      // WrongState sends a code that would work, so the altered state is the only sign by which
      // the launcher can notice the mismatch.
      std::string sent_state = sign_in_answer == SignInAnswer::Approve ? *state : *state + "-other";
      location += "code=" + form_encode(code) + "&state=" + form_encode(sent_state);
      break;
    }
  }
  HttpResponse response = page(302, "Signed in", "Going back to the launcher.");
  response.headers.emplace_back("Location", location);
  // The address carries a one-time code, so the browser must not keep this reply.
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

}  // namespace hd::studio
