/*
 * Waits out a pause in `kPauseStep` steps, then turns a stop into an error.
 */
#include "install/install_progress.h"

#include "errors/error.h"

namespace hd {

Status control_check(const InstallControl& control) {
  while (!control.wait_while_held(kPauseStep)) {
  }
  if (control.cancelled()) return cancelled();
  return {};
}

}  // namespace hd
