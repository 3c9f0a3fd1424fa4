// The launcher's self-update: reads the update feed, offers only a newer version, streams
// the new program file into its own folder, checks its minisign signature over the very
// bytes written and keeps it there, beside the program, under a name of its own.
//
// The new file, step by step: created in the program's folder (O_EXCL, mode 0700) and
// streamed into; the signature check over the bytes read back from it; the check that it
// is a program this machine runs (an ELF file of the running program's class, byte order
// and machine); fchmod 0755 and fsync; the caller's last look (`before_start`). The
// program file is not touched: the caller starts the new file itself, and only once that
// one has come up does `StagedUpdate::commit` rename it over the program and fsync the
// folder. Until then a kill of either process leaves the old program in place; a failure
// (or the `StagedUpdate` going away uncommitted) deletes the new file.
//
// An `Updater` is built for one command and used from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/http_client.h"
#include "errors/result.h"
#include "platform/file_system.h"
#include "update/minisign.h"
#include "update/update_feed.h"

namespace hd {

struct UpdaterSettings {
  // Feed addresses, asked in order until one answers with a feed.
  std::vector<std::string> endpoints;
  // Standard Base64 of the update key's minisign public key file.
  std::string pubkey;
  // What an installer would be told; the Linux update is the program file itself, so
  // these are kept but not used.
  std::string windows_install_mode;
  std::vector<std::string> installer_args;
};

// The settings built into the windowed program: the production feed, the product's
// update key, install mode "passive".
UpdaterSettings builtin_updater_settings();

// A newer launcher offered by the feed.
struct LauncherUpdate {
  std::string version;  // as the feed gives it
  std::optional<std::string> notes;
  std::optional<std::string> date;  // the release's, as the feed gives it
  std::string url;
  std::optional<std::string> signature;  // the feed's Base64 text, unchecked
};

// Once per received piece of the download, in order: its length and the length the
// server announced (none when it announced none).
using PieceCallback =
    std::function<void(std::uint64_t piece_bytes, std::optional<std::uint64_t> announced_bytes)>;

// The caller's last look right before the new program is started; an error stops the
// update.
using BeforeStart = std::function<Status()>;

// The largest program file accepted.
inline constexpr std::uint64_t kMaxProgramBytes = 1024ull * 1024 * 1024;

// A checked new program beside the program it is to replace. Deleted when it goes away
// uncommitted.
class StagedUpdate {
 public:
  StagedUpdate(Path program, Path staged)
      : program_(std::move(program)), staged_(std::move(staged)) {}
  ~StagedUpdate() { discard(); }
  StagedUpdate(StagedUpdate&& other) noexcept
      : program_(std::move(other.program_)), staged_(std::move(other.staged_)) {
    other.staged_.clear();
  }
  StagedUpdate& operator=(StagedUpdate&&) = delete;
  StagedUpdate(const StagedUpdate&) = delete;

  // The new program's own file, to be started.
  const Path& path() const { return staged_; }
  const Path& program() const { return program_; }
  // For a new program that came up: renames it over the program and syncs the folder.
  Status commit();
  // For one that did not: deletes it. Idempotent; nothing after `commit`.
  void discard();

 private:
  Path program_;
  Path staged_;  // empty once committed or discarded
};

// The program a launcher update's new file stands in for while it starts: the program
// beside it, for a file an update made; `running` itself otherwise.
Path program_of_update_file(const Path& running);

// Removes what earlier updates left beside `program`: a download or a new program that
// ended with its launcher, and the previous program older launchers kept. Called at start,
// where a later start of a waiting launcher never comes (it hands over to that launcher),
// and never by a new program whose starter still waits for it; a file whose launcher
// still runs stays, and so does a file that cannot be removed.
void remove_update_leftovers(const Path& program);

class Updater {
 public:
  // Fails when there is no endpoint, an endpoint is not an absolute http or https
  // address, the key is not a minisign public key, or `running_version` is no version.
  static Result<Updater> build(UpdaterSettings settings, std::shared_ptr<const HttpClient> http,
                               std::string running_version);

  // None when the feed's version is not newer than the running one. Fails when no feed
  // could be read, or the feed offers a newer version in a form it cannot be used in.
  Result<std::optional<LauncherUpdate>> check() const;

  // Downloads `update` beside `program` and checks it, leaving the program untouched.
  // Failures of the signature check carry "signature" in their text (see minisign.h), no
  // other failure does; a folder that cannot be written to is refused before the download
  // starts.
  Result<StagedUpdate> download_and_check(const LauncherUpdate& update, const Path& program,
                                          const PieceCallback& on_piece,
                                          const BeforeStart& before_start) const;

 private:
  Updater(UpdaterSettings settings, std::shared_ptr<const HttpClient> http, Version running,
          MinisignPublicKey key)
      : settings_(std::move(settings)),
        http_(std::move(http)),
        running_(std::move(running)),
        key_(std::move(key)) {}

  UpdaterSettings settings_;
  std::shared_ptr<const HttpClient> http_;
  Version running_;
  MinisignPublicKey key_;
};

}  // namespace hd
