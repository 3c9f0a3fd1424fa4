// The launcher's update feeds: each environment's feed document and the program it
// offers, with the faults a test asks for.
#include <algorithm>

#include "encoding/base64.h"
#include "json/json_node.h"
#include "studio/minisign_signer.h"
#include "studio/studio_state.h"
#include "update/update_feed.h"

namespace hd::studio {
namespace {

// The last part of both the stored path and the download address.
constexpr const char* kProgramName = "hearthdock";

// The path of an absolute address, without its query.
std::string path_of(std::string_view address) {
  if (std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
  }
  std::size_t slash = address.find('/');
  if (slash == std::string_view::npos) return "/";
  address.remove_prefix(slash);
  return std::string(address.substr(0, address.find_first_of("?#")));
}

std::string feed_folder(Environment environment) {
  std::string feed = path_of(environment_info(product(), environment).updateFeed);
  // path_of always returns a slash, so rfind finds one: "/a/feed.json" gives "/a", and
  // "/feed.json" gives an empty folder.
  return feed.substr(0, feed.rfind('/'));
}

UpdateFault fault_of(UpdateFault::Action action) {
  UpdateFault fault;
  fault.action = action;
  return fault;
}

// Splits the faults into those for the feed and those for the program, so a request for one never
// spends a fault meant for the other.
bool is_feed_fault(UpdateFault::Action action) {
  return action == UpdateFault::Action::FeedReply || action == UpdateFault::Action::BadSignature ||
         action == UpdateFault::Action::OtherKey;
}

// One byte of the file signature changed; the text stays well formed.
std::string broken_signature(const std::string& text) {
  // The second line of a minisign signature is base64 of 74 bytes: 2 for the algorithm, 8 for the
  // key id and 64 for the signature. Byte 40 lies in the last part, so the key id still matches
  // and only the signature check fails. Text of another size comes back unchanged.
  std::size_t start = text.find('\n') + 1;
  std::size_t end = text.find('\n', start);
  Result<std::string> bytes = decode_base64_standard(text.substr(start, end - start));
  if (!bytes.ok() || bytes->size() != 74) return text;
  (*bytes)[40] = static_cast<char>((*bytes)[40] ^ 0x01);
  return text.substr(0, start) + encode_base64_standard(*bytes) + text.substr(end);
}

}  // namespace

UpdateFault UpdateFault::feed_reply(int status, std::string body) {
  UpdateFault fault = fault_of(Action::FeedReply);
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}
UpdateFault UpdateFault::bad_signature() { return fault_of(Action::BadSignature); }
UpdateFault UpdateFault::other_key() { return fault_of(Action::OtherKey); }
UpdateFault UpdateFault::tampered_program() { return fault_of(Action::TamperedProgram); }
UpdateFault UpdateFault::no_length() { return fault_of(Action::NoLength); }
UpdateFault UpdateFault::pieces(std::vector<std::uint64_t> sizes) {
  UpdateFault fault = fault_of(Action::Pieces);
  fault.piece_sizes = std::move(sizes);
  return fault;
}
UpdateFault UpdateFault::answer(int status) {
  UpdateFault fault = fault_of(Action::Answer);
  fault.status = status;
  return fault;
}
// Callable only on a temporary, as in UpdateFault::answer(500).limit(2), which holds for two
// matching requests.
UpdateFault UpdateFault::limit(std::uint64_t requests) && {
  count = requests;
  return std::move(*this);
}

Path Studio::State::launcher_program_path(Environment environment, std::string_view version) const {
  return options.data_folder / "launcher" / std::string(environment_name(environment)) /
         std::string(version) / kProgramName;
}

HttpResponse Studio::State::handle_updates(Environment environment, const HttpRequest& request) {
  std::unique_lock lock(mutex);
  ++traffic.updates[request.host + request.path];
  if (request.method != "GET") return HttpResponse::text(405, "use GET\n", "text/plain");

  std::string folder = feed_folder(environment);
  auto release = launcher_releases.find(std::string(environment_name(environment)));
  bool is_feed = request.path == path_of(environment_info(product(), environment).updateFeed);
  // Only the version now on offer has an address. Once another version is published, the old one's
  // address gives 404.
  bool is_program = release != launcher_releases.end() &&
                    request.path == folder + "/" + release->second.version + "/" + kProgramName;
  if (!is_feed && !is_program) return HttpResponse::text(404, "not found\n", "text/plain");

  std::vector<UpdateFault> faults;
  // The faults are copied because the lock is released before they are used. Each fault of the
  // right sort spends one count, even if another decides the reply: two single-use Answer faults
  // are both gone after one program request, and the first sets the status.
  for (auto it = update_faults.begin(); it != update_faults.end();) {
    if (is_feed_fault(it->action) != is_feed) {
      ++it;
      continue;
    }
    faults.push_back(*it);
    if (it->count && --*it->count == 0) {
      it = update_faults.erase(it);
    } else {
      ++it;
    }
  }
  // Returns the first fault with that action. The pointer stays valid because `faults` no longer
  // changes.
  auto has = [&](UpdateFault::Action action) -> const UpdateFault* {
    for (const UpdateFault& fault : faults) {
      if (fault.action == action) return &fault;
    }
    return nullptr;
  };

  if (is_feed && feed_gate) {
    // The gate is copied and called without the lock, so it may block, or call studio methods that
    // lock the mutex, such as publish_launcher.
    std::function<void()> gate = feed_gate;
    lock.unlock();
    gate();
    lock.lock();
    // The map may have changed while the gate ran, so the earlier iterator cannot be relied on and
    // the release is looked up again.
    release = launcher_releases.find(std::string(environment_name(environment)));
  }
  if (is_feed) {
    // Checked before the release, so a scripted feed reply works even when no launcher has been
    // published.
    if (const UpdateFault* reply = has(UpdateFault::Action::FeedReply)) {
      return HttpResponse::text(reply->status, reply->body, "application/json");
    }
    if (release == launcher_releases.end()) {
      return HttpResponse::text(404, "no launcher published\n", "text/plain");
    }
    // A copy, so that reading and signing the program below can run without the lock.
    LauncherRelease offered = release->second;
    lock.unlock();
    std::string signature = offered.signature;
    // Unlike a broken signature, this one is well formed and fits the program and its version, but
    // comes from a different key. If both faults are set, it is then broken as well.
    if (has(UpdateFault::Action::OtherKey)) {
      Result<std::string> program =
          read_whole_file(launcher_program_path(environment, offered.version));
      if (!program.ok()) return HttpResponse::text(500, program.error().chain(), "text/plain");
      Result<std::string> signed_text =
          minisign_sign(other_update_signer(), *program, "version:" + offered.version);
      if (!signed_text.ok()) {
        return HttpResponse::text(500, signed_text.error().chain(), "text/plain");
      }
      signature = std::move(signed_text).value();
    }
    if (has(UpdateFault::Action::BadSignature)) signature = broken_signature(signature);
    nlohmann::ordered_json feed = nlohmann::ordered_json::object();
    feed["version"] = offered.version;
    // The notes are present even when there are none, as null, while the date is left out
    // altogether.
    feed["notes"] = offered.notes ? nlohmann::ordered_json(*offered.notes) : nullptr;
    if (offered.date) feed["date"] = *offered.date;
    // The address repeats the host the client asked for, so the download comes back the same way.
    // The signature field is base64 over the whole .minisig text, which itself holds base64 lines.
    feed[kFeedPlatform] = {
        {"url", "http://" + request.host + folder + "/" + offered.version + "/" + kProgramName},
        {"signature", encode_base64_standard(signature)}};
    return json_reply(200, feed);
  }

  // The iterator is still good: a program request needs a release, and the lock has been held
  // since the lookup.
  Path program = launcher_program_path(environment, release->second.version);
  std::function<void(std::size_t)> gate = piece_gate;
  lock.unlock();
  // A scripted status overrules the other program faults, though their counts are spent too.
  if (const UpdateFault* answer = has(UpdateFault::Action::Answer)) {
    return HttpResponse::text(answer->status, "scripted answer\n", "text/plain");
  }
  HttpResponse response;
  response.headers.emplace_back("Content-Type", "application/octet-stream");
  const UpdateFault* pieces = has(UpdateFault::Action::Pieces);
  bool tampered = has(UpdateFault::Action::TamperedProgram) != nullptr;
  bool no_length = has(UpdateFault::Action::NoLength) != nullptr;
  // Without these faults the file is handed over by its path. The others need the bytes in memory,
  // to change or to split them.
  if (!pieces && !tampered && !no_length) {
    response.file = program;
    return response;
  }
  Result<std::string> bytes = read_whole_file(program);
  if (!bytes.ok()) return HttpResponse::text(404, "not found\n", "text/plain");
  response.body = std::move(bytes).value();
  if (tampered && !response.body.empty()) {
    char& middle = response.body[response.body.size() / 2];
    // One bit changes and the length stays the same, so a size check cannot notice it.
    middle = static_cast<char>(middle ^ 0x20);
  }
  response.chunked = no_length;
  if (pieces) {
    response.pieces = pieces->piece_sizes;
    response.before_piece = gate;
  }
  return response;
}

Status Studio::publish_launcher(Environment environment, std::string_view version,
                                const Path& program, LauncherReleaseOptions options) {
  // The version becomes a folder name and part of an address, so it has to parse before anything
  // is written.
  RETURN_IF_ERROR(Version::parse(version));
  ASSIGN_OR_RETURN(std::string bytes, read_whole_file(program));
  LauncherRelease release;
  release.version = std::string(version);
  release.notes = std::move(options.notes);
  release.date = std::move(options.date);
  // A signature passed in is used unchecked, which lets a caller publish one that does not fit.
  // Otherwise the bytes read above are signed, the same ones that are stored below.
  if (options.signature) {
    release.signature = std::move(*options.signature);
  } else {
    ASSIGN_OR_RETURN(release.signature,
                     minisign_sign(update_signer(), bytes, "version:" + release.version));
  }
  Path stored = state_->launcher_program_path(environment, version);
  std::error_code error;
  std::filesystem::create_directories(stored.parent_path(), error);
  if (error) {
    return io_error(error.value(), error.message())
        .context("create " + stored.parent_path().string());
  }
  // The program is stored before its release enters the map, so the feed does not offer a version
  // whose file is not yet written.
  RETURN_IF_ERROR(write_whole_file(stored, bytes));
  std::lock_guard lock(state_->mutex);
  // Each environment holds one release, and this replaces the earlier one. If the save then fails,
  // the error is returned but the new release is already on offer in memory.
  state_->launcher_releases[std::string(environment_name(environment))] = std::move(release);
  return state_->save_locked();
}

void Studio::set_piece_gate(std::function<void(std::size_t)> gate) {
  std::lock_guard lock(state_->mutex);
  // handle_updates copies the gate under the lock, so a download whose reply is already built
  // keeps the old one.
  state_->piece_gate = std::move(gate);
}

void Studio::set_feed_gate(std::function<void()> gate) {
  std::lock_guard lock(state_->mutex);
  // An empty function removes the gate, since handle_updates tests it before the call.
  state_->feed_gate = std::move(gate);
}

}  // namespace hd::studio
