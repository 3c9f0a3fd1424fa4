// The background install of one game: started by `start_install` once the install slot is
// claimed, never waited for. The task takes `core` for the whole install and reports only
// through events: `install-progress` for every report of the pipeline, then exactly one
// of `install-done` and `install-error`, sent after `core` is released and `installing`
// cleared (so a `get_view` made on receipt shows the game as no longer busy).
//
// The task owns shared handles to the state and the host, so it stays safe when the
// window and everything else that started it are gone.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "host.h"
#include "install/install_progress.h"

namespace hd::shell {

struct InstallJob {
  std::shared_ptr<AppState> state;
  std::shared_ptr<Host> host;
  Game game;
  std::shared_ptr<InstallControl> control;
  bool verify = false;
};

// Runs the install on the calling thread; returns after the last event is sent. Never
// throws: an unexpected failure inside still releases `core`, clears `installing` and
// sends `install-error`.
void install_task(InstallJob job);

// Starts `install_task` on a detached thread of its own. Throws `std::system_error` when
// no thread can be made; the job is then dropped unrun.
void start_install_task(InstallJob job);

// Event payloads; keys in byte order.
nlohmann::ordered_json install_progress_payload(const std::string& game_id,
                                                const InstallProgress& progress);
nlohmann::ordered_json install_done_payload(const std::string& game_id,
                                            const InstallSummary& summary, bool verify);
nlohmann::ordered_json install_error_payload(const std::string& game_id, const std::string& message,
                                             bool cancelled);

}  // namespace hd::shell
