#include "install/run_install.h"

#include "encoding/unicode.h"
#include "install/folder_lock.h"
#include "install/install_layout.h"
#include "install/install_run.h"

namespace hd {

using namespace install_detail;

Result<InstallSummary> run_install(const Path& install_dir, std::shared_ptr<DownloadSource> source,
                                   ProgressCallback progress, const Manifest& manifest,
                                   std::shared_ptr<InstallControl> control, VerifyFiles verify) {
  // Only an install makes an install folder. A verify repairs whatever of the game a
  // folder holds, with or without its index; one that finds no folder, or none of the
  // game in it (an uninstall finished while it started), must not bring the game back.
  bool repair = verify == VerifyFiles::Yes;
  ASSIGN_OR_RETURN(
      FolderLock lock,
      lock_install_folder(install_dir, repair ? LauncherFolder::InFolder : LauncherFolder::Create));
  if (repair && !holds_game(install_dir, lock, manifest)) {
    bool made = lock.made_launcher();
    lock.release();
    // Only while empty: a run that took the lock meanwhile keeps what it made.
    if (made) (void)file_system().remove(launcher_dir(install_dir));
    return not_installed(escape_control_characters(install_dir.string()));
  }
  InstallRun run(install_dir, std::move(source), std::move(progress), manifest, std::move(control),
                 verify == VerifyFiles::Yes);
  RETURN_IF_ERROR(start_run(run));
  RETURN_IF_ERROR(check_files(run));
  make_change_lists(run);
  tidy_staging(run);
  RETURN_IF_ERROR(plan_reuse(run));
  RETURN_IF_ERROR(apply_patches(run));
  make_download_list(run);
  RETURN_IF_ERROR(download_chunks(run));
  RETURN_IF_ERROR(assemble_files(run));
  drop_assembly_records(run);
  ASSIGN_OR_RETURN(InstallIndex index, make_new_index(run));
  RETURN_IF_ERROR(swap_in(run, std::move(index)));

  InstallSummary summary;
  summary.build = manifest.build;
  if (!run.rebuild.empty() || !run.removal.empty()) {
    summary.changed = run.rebuild.size();
    summary.downloaded = run.downloaded.load();
    summary.reused = run.reused;
  }
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started).count();
  return summary;
}

}  // namespace hd
