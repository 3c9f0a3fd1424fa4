// The watch over a started game: one thread per game process, the process's only waiter
// (it waits on that pid alone, never on any child). When the game ends it frees the
// `running` slot, sends `game-exited` {code, game} and brings window `main` back.
//
// The thread owns the process and shared handles to the slot and the host; it never takes
// `core`, so it frees the slot even while an install holds `core`. Nobody joins it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "host.h"
#include "platform/process.h"

namespace hd::shell {

struct GameWatch {
  std::unique_ptr<Process> process;
  std::shared_ptr<Host> host;
  std::string game_id;
  std::shared_ptr<RunningGame> running;
};

// Waits for the game on the calling thread, then does the end steps.
void watch_game_exit(GameWatch watch);

// Starts `watch_game_exit` on a detached thread. Throws `std::system_error` when no thread
// can be made; the watch is then handed back untouched in `watch`.
void start_game_watch(GameWatch& watch);

// {code, game}: `code` null when the process ended by a signal or could not be waited for.
nlohmann::ordered_json game_exited_payload(const std::string& game_id,
                                           const Result<ProcessExit>& exit);

}  // namespace hd::shell
