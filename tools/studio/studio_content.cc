// The content store: signed manifests, chunks and patches below
// "http://{content host}/games/{game}", each object only for a live download token.
#include <zstd.h>

#include <algorithm>

#include "files/sha256.h"
#include "studio/studio_state.h"

namespace hd::studio {
namespace {

bool is_hex_key(std::string_view text) { return is_digest_text(text); }

// Neither "." nor "/" is allowed, so the name stays a single folder name when the manifest path is
// built from it.
bool is_game_id(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// `object` is also the name under which traffic is counted and faults are matched. `key` stays
// empty for manifests and patches.
struct ObjectRequest {
  ObjectKind kind = ObjectKind::Chunk;
  std::string object;  // below the content base
  std::string key;     // chunks only
  Path file;
};

// "/games/{game}/manifests/{build}.json", "/games/{game}/chunks/{ab}/{key}.zst",
// "/games/{game}/patches/{digest}.zst".
std::optional<ObjectRequest> parse_object(const ContentStore& store, std::string_view path) {
  constexpr std::string_view kGames = "/games/";
  if (path.substr(0, kGames.size()) != kGames) return std::nullopt;
  path.remove_prefix(kGames.size());
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view game = path.substr(0, slash);
  std::string_view object = path.substr(slash + 1);
  if (!is_game_id(game)) return std::nullopt;

  ObjectRequest out;
  out.object = std::string(object);
  constexpr std::string_view kManifests = "manifests/";
  constexpr std::string_view kChunks = "chunks/";
  constexpr std::string_view kPatches = "patches/";
  if (object.substr(0, kManifests.size()) == kManifests && ends_with(object, ".json")) {
    // The 5 is the length of ".json". The prefix ends in "/" and the suffix has none, so the two
    // cannot overlap and the subtraction cannot wrap; the same holds for the 4 of ".zst" below.
    std::string_view build =
        object.substr(kManifests.size(), object.size() - kManifests.size() - 5);
    if (!valid_build_id(build)) return std::nullopt;
    out.kind = ObjectKind::Manifest;
    out.file = store.manifest_path(game, build);
    return out;
  }
  if (object.substr(0, kChunks.size()) == kChunks && ends_with(object, ".zst")) {
    std::string_view rest = object.substr(kChunks.size(), object.size() - kChunks.size() - 4);
    // The rest is two characters, a slash and the 64-character key, 67 in all. The two characters
    // must repeat the start of the key, so each chunk has one address per game.
    if (rest.size() != 2 + 1 + 64 || rest[2] != '/') return std::nullopt;
    std::string_view key = rest.substr(3);
    if (!is_hex_key(key) || rest.substr(0, 2) != key.substr(0, 2)) return std::nullopt;
    out.kind = ObjectKind::Chunk;
    out.key = std::string(key);
    // Chunk and patch files are found without the game's name, which is checked for its form only.
    // Manifests are kept per game.
    out.file = store.chunk_path(key);
    return out;
  }
  if (object.substr(0, kPatches.size()) == kPatches && ends_with(object, ".zst")) {
    std::string_view digest = object.substr(kPatches.size(), object.size() - kPatches.size() - 4);
    if (!is_hex_key(digest)) return std::nullopt;
    out.kind = ObjectKind::Patch;
    out.file = store.patch_path(object);
    return out;
  }
  return std::nullopt;
}

bool fault_matches(const ContentFault& fault, const ObjectRequest& object) {
  // A fault without a kind fits all kinds, and one without an object fits all objects. A chunk can
  // be named by its full object path or by its key alone.
  if (fault.kind && *fault.kind != object.kind) return false;
  return fault.object.empty() || fault.object == object.object ||
         (!object.key.empty() && fault.object == object.key);
}

// Wrong bytes for an object: a chunk stays a valid zstd frame whose content differs in one
// byte, so the client's digest check (not its decoder) has to catch it.
Result<std::string> corrupted(const ObjectRequest& object) {
  ASSIGN_OR_RETURN(std::string bytes, read_whole_file(object.file));
  if (object.kind == ObjectKind::Chunk) {
    // Without a stored, non-zero content size, or when zstd reports an error, the code falls
    // through to changing the last byte of the file itself.
    unsigned long long size = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
    if (size != ZSTD_CONTENTSIZE_ERROR && size != ZSTD_CONTENTSIZE_UNKNOWN && size > 0) {
      std::string plain(size, '\0');
      std::size_t got = ZSTD_decompress(plain.data(), plain.size(), bytes.data(), bytes.size());
      if (!ZSTD_isError(got)) {
        // XOR with a non-zero value is sure to change the byte: 0x41 becomes 0x1b. In a chunk of
        // 10 bytes this is the byte at index 5.
        plain[plain.size() / 2] = static_cast<char>(plain[plain.size() / 2] ^ 0x5a);
        // ZSTD_compressBound gives the worst-case size, so the frame is cut to the size really
        // made. That can differ from the stored file's size, which is why handle_content measures
        // the new body.
        std::string frame(ZSTD_compressBound(plain.size()), '\0');
        std::size_t made = ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 1);
        if (!ZSTD_isError(made)) {
          frame.resize(made);
          return frame;
        }
      }
    }
  }
  // back() on an empty string is undefined, so an empty object becomes one byte instead.
  if (bytes.empty()) return std::string("x");
  bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
  return bytes;
}

}  // namespace

HttpResponse Studio::State::handle_content(const HttpRequest& request) {
  // Parsing reads only the store, which never changes, so it needs no lock. Requests refused here
  // or for their method do not enter the object traffic.
  std::optional<ObjectRequest> object = parse_object(store, request.path);
  if (!object) return HttpResponse::text(404, "no such object\n", "text/plain");
  if (request.method != "GET")
    return HttpResponse::text(405, "objects are fetched with GET\n", "text/plain");

  std::unique_lock lock(mutex);
  ++traffic.objects[object->object];
  ++traffic.of(object->kind).requests;
  // From here on every return must go through `counted`, whose on_done lowers this number again.
  ++objects_in_flight;
  traffic.peak_concurrent_objects = std::max(traffic.peak_concurrent_objects, objects_in_flight);
  ObjectKind kind = object->kind;
  // A 200 is counted before it goes out, so a client that has the whole body also sees it
  // in the traffic; a transfer that then falls short takes its share back.
  auto counted = [this, kind](HttpResponse response, std::uint64_t body_size = 0) {
    bool ok = response.status == 200;
    // A body of 1000 bytes with a drop after 300 plans 300 bytes and is not counted as served.
    std::uint64_t planned = std::min(body_size, response.drop_after_bytes.value_or(body_size));
    bool planned_whole = planned == body_size;
    if (ok) {
      std::lock_guard count_lock(mutex);
      traffic.of(kind).bytes += planned;
      if (planned_whole) ++traffic.of(kind).served;
    }
    response.on_done = [this, kind, ok, planned, planned_whole](std::uint64_t sent, bool complete) {
      std::lock_guard done_lock(mutex);
      --objects_in_flight;
      if (!ok) return;
      KindTraffic& kind_traffic = traffic.of(kind);
      // If 300 bytes were planned and 200 sent, 100 are taken back. The min keeps the subtraction
      // from wrapping should `sent` exceed the plan.
      kind_traffic.bytes -= planned - std::min(sent, planned);
      if (planned_whole && !complete) --kind_traffic.served;
    };
    return response;
  };

  std::chrono::milliseconds delay{0};
  std::optional<int> status;
  bool corrupt = false;
  std::optional<std::uint64_t> drop_after;
  // All matching faults combine: delays add up, the smallest drop wins, and a corrupt mark stays
  // set. Counts are spent here, even if the token check below then refuses the request.
  for (auto it = content_faults.begin(); it != content_faults.end();) {
    bool applies = fault_matches(*it, *object);
    if (applies) {
      switch (it->action) {
        case ContentFault::Action::Delay:
          delay += it->delay;
          break;
        case ContentFault::Action::Corrupt:
          corrupt = true;
          break;
        case ContentFault::Action::Drop:
          drop_after = std::min(it->drop_after_bytes, drop_after.value_or(it->drop_after_bytes));
          break;
        case ContentFault::Action::Answer:
          // A later scripted status is marked as not applied, so its count is kept for a following
          // request.
          applies = !status.has_value();  // the first scripted status wins
          if (applies) status = it->status;
          break;
      }
    }
    if (applies && it->count && --*it->count == 0) {
      it = content_faults.erase(it);
    } else {
      ++it;
    }
  }
  if (!wait_locked(lock, delay)) {
    return counted(HttpResponse::text(503, "stopping\n", "text/plain"));
  }

  const std::string* authorization = request.header("authorization");
  std::string token = authorization != nullptr && authorization->rfind("Bearer ", 0) == 0
                          ? authorization->substr(7)
                          : std::string();
  auto live = download_tokens.find(token);
  // An optional without a value never equals 0, so a token without a limit passes this test.
  if (live == download_tokens.end() || live->second.objects_left == std::uint64_t{0}) {
    ++traffic.expired;
    return counted(HttpResponse::text(403, "the download token has expired\n", "text/plain"));
  }
  // The use is spent before the file is looked for, so scripted answers and 404s cost one too.
  // With 2 left, two requests pass and the third gets 403.
  if (live->second.objects_left) --*live->second.objects_left;
  // Released before the file work, and because `counted` locks the same non-recursive mutex for a
  // 200. `live` must not be used after this.
  lock.unlock();
  if (status) {
    std::string body = "scripted answer\n";
    std::uint64_t size = body.size();
    return counted(HttpResponse::text(*status, std::move(body), "text/plain"), size);
  }

  std::string content_type = kind == ObjectKind::Manifest ? "application/json" : "application/zstd";
  HttpResponse response;
  response.headers.emplace_back("Content-Type", content_type);
  std::error_code missing;
  std::uint64_t size = std::filesystem::file_size(object->file, missing);
  if (missing) return counted(HttpResponse::text(404, "no such object\n", "text/plain"));
  // Changed bytes go out from memory, and their own size replaces the file's so that the traffic
  // count fits what is sent.
  if (corrupt) {
    Result<std::string> bytes = corrupted(*object);
    if (!bytes.ok()) return counted(HttpResponse::text(404, "no such object\n", "text/plain"));
    response.body = std::move(bytes).value();
    size = response.body.size();
  } else {
    response.file = object->file;
  }
  response.drop_after_bytes = drop_after;
  return counted(std::move(response), size);
}

}  // namespace hd::studio
