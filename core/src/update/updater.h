// The launcher's self-update: reads the update feed, offers only a newer version, streams
// the new program file into its own folder, checks its minisign signature over the very
// bytes written and moves it over the running program's file.
//
// The replace, step by step: a new file in the program's folder (O_EXCL, mode 0700) that
// the download streams into; the signature check over the bytes read back from it; the
// check that it is a program this machine runs (an ELF file of the running program's
// class, byte order and machine); fchmod 0755 and fsync; the caller's last look
// (`before_replace`); the running program kept under a second name beside it; rename over
// the program's path; fsync of the folder. On any failure before the rename the new file
// is deleted, so a failed update leaves nothing behind and the program file unchanged.
//
// Starting the new program is the caller's part. The old program stays beside it until
// the new one has come up: when it does not, the caller puts the old one back
// (`PreviousProgram`); when it does, the caller removes it (`remove_update_leftovers`).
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

// The caller's last look right before the rename; an error stops the update.
using BeforeReplace = std::function<Status()>;

// The largest program file accepted.
inline constexpr std::uint64_t kMaxProgramBytes = 1024ull * 1024 * 1024;

// The running program's file, kept beside the new one until the new one has started.
class PreviousProgram {
 public:
  PreviousProgram(Path program, Path kept) : program_(std::move(program)), kept_(std::move(kept)) {}
  // For a new program that could not be started: moves the old one back over it.
  Status put_back() const;
  const Path& kept() const { return kept_; }

 private:
  Path program_;
  Path kept_;
};

// Removes what earlier updates left beside `program`: a download that ended with its
// launcher, and the previous program kept until the new one came up. Called at start
// (except by a new program whose starter still waits for it) and by a launcher whose
// update came up, never while an update of this process runs; a file that cannot be
// removed stays.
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

  // Downloads `update` beside `program`, checks it and moves it over `program`, keeping
  // the old program beside it. Failures of the signature check carry "signature" in their
  // text (see minisign.h), no other failure does; a folder that cannot be written to is
  // refused before the download starts.
  Result<PreviousProgram> download_and_install(const LauncherUpdate& update, const Path& program,
                                               const PieceCallback& on_piece,
                                               const BeforeReplace& before_replace) const;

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
