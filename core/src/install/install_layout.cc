#include "install/install_layout.h"

namespace hd {

Path launcher_dir(const Path& install_dir) { return install_dir / kLauncherDirName; }

Path install_index_path(const Path& install_dir) {
  return launcher_dir(install_dir) / kInstallIndexName;
}

Path swap_journal_path(const Path& install_dir) {
  return launcher_dir(install_dir) / kSwapJournalName;
}

Path staging_dir(const Path& install_dir) { return launcher_dir(install_dir) / kStagingDirName; }

Path previous_dir(const Path& install_dir) {
  return launcher_dir(install_dir) / kPreviousDirName;
}

Path chunks_dir(const Path& install_dir) { return launcher_dir(install_dir) / kChunksDirName; }

Path prereqs_done_path(const Path& install_dir) {
  return launcher_dir(install_dir) / kPrereqsDoneName;
}

Status clear_staging(const Path& install_dir) {
  return file_system().remove_all(staging_dir(install_dir));
}

}  // namespace hd
