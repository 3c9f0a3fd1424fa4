/*
 * Installs or updates a game from the account check to the settings record, and holds the
 * free-space rule that guards it. `install_game` resolves folder, channel and manifest, checks the
 * space, then hands a download source to `run_install`. The settings change only after that run
 * succeeds.
 */
#include "app/game_install.h"

#include <limits>

#include "app/release_channel.h"
#include "catalogue/game_folders.h"
#include "encoding/unicode.h"
#include "install/content_download.h"
#include "install/game_start.h"
#include "install/install_index.h"
#include "install/run_install.h"
#include "platform/free_space.h"

namespace hd {
namespace {

// Sticks at the largest value instead of wrapping, so absurd sizes in a manifest cannot come out
// as a small space requirement.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t total_size(const Manifest& manifest) {
  std::uint64_t total = 0;
  for (const ManifestFile& file : manifest.files) total = saturating_add(total, file.size);
  return total;
}

}  // namespace

Status check_install_space(const Path& folder, const Manifest& manifest, std::uint64_t free) {
  InstallIndex index = load_install_index(folder);
  std::uint64_t installed = index.manifest ? total_size(*index.manifest) : 0;
  // Installed and already staged bytes both lower what still has to be written.
  std::uint64_t held = saturating_add(installed, reusable_staged_bytes(folder, manifest));
  return check_free_space(folder, total_size(manifest), held, free);
}

Status check_free_space(const Path& folder, std::uint64_t total, std::uint64_t installed,
                        std::uint64_t free) {
  // Stops at 0 when the new build is smaller than what is held, where unsigned subtraction would
  // wrap. For 10,000,000,000 bytes with 4,000,000,000 held, 6,000,000,000 are needed and
  // `required` is 7,536,870,912.
  std::uint64_t needed = total > installed ? total - installed : 0;
  std::uint64_t required = saturating_add(saturating_add(needed, total / 10), 536870912);
  if (free >= required) return {};
  // The message counts the whole build plus a tenth, in decimal gigabytes with one added after
  // rounding down: 10,000,000,000 bytes gives 12.
  std::uint64_t gigabytes = saturating_add(saturating_add(total, total / 10) / 1000000000, 1);
  return Error("not enough free space on " + escape_control_characters(folder.string()) +
               " (need about " + std::to_string(gigabytes) + " GB)");
}

Result<InstallSummary> install_game(App& app, const Game& game, ProgressCallback progress,
                                    std::shared_ptr<InstallControl> control, VerifyFiles verify,
                                    const std::optional<std::string>& build_id) {
  if (!game.you.install) {
    return Error(game.name + " can't be installed or updated on this account right now.");
  }
  Path folder = game_install_dir(app.settings, game);
  std::string channel_id = chosen_channel(app, game);
  ASSIGN_OR_RETURN(Channel channel, fetch_channel(app, game));
  ASSIGN_OR_RETURN(Manifest manifest, fetch_channel_manifest(app, game, channel, build_id));

  // When the free space cannot be read, the largest value stands in for it, so the check passes
  // and the install goes ahead.
  Result<std::uint64_t> free = free_space_at(folder);
  RETURN_IF_ERROR(check_install_space(
      folder, manifest, free.ok() ? *free : std::numeric_limits<std::uint64_t>::max()));

  control->limit = app.settings.bandwidth_limit;
  auto source = std::make_shared<DownloadContext>(app.api, game.id, channel_id, channel.manifest,
                                                  channel.dlToken);
  Result<InstallSummary> ran =
      run_install(folder, source, std::move(progress), manifest, control, verify);
  // The pipeline knows the folder, not the game: the user is told the game's name.
  if (!ran.ok() && ran.error().find<NotInstalled>() != nullptr) return not_installed(game.name);
  ASSIGN_OR_RETURN(InstallSummary summary, std::move(ran));

  GameSettings& entry = game_settings_mut(app.settings, game.id);
  entry.installed_build = summary.build;
  entry.installed_channel = channel_id;
  // Filled in only when no folder was recorded, so one already in the settings stays as it is.
  if (!entry.install_dir) entry.install_dir = folder.string();
  // Saved before the prerequisites run; their result is dropped, so a failure there does not turn
  // a finished install into an error.
  RETURN_IF_ERROR(write_settings(app.settings));

  (void)run_prerequisites(game, folder);
  return summary;
}

}  // namespace hd
