#include "game_watch.h"

#include <thread>
#include <utility>

namespace hd::shell {

void watch_game_exit(GameWatch watch) {
  Result<ProcessExit> exit = watch.process->wait_exit();
  {
    auto running = watch.running->lock();
    running->reset();
  }
  try {
    watch.host->emit("game-exited", game_exited_payload(watch.game_id, exit));
  } catch (...) {
    // A failure to send is ignored; the window still comes back.
  }
  (void)watch.host->unminimize_main();
  (void)watch.host->focus_main();
}

void start_game_watch(GameWatch& watch) {
  // Moved only once the thread exists, so a failed start leaves the caller its process.
  auto handed = std::make_shared<GameWatch>();
  std::swap(*handed, watch);
  try {
    std::thread([handed] { watch_game_exit(std::move(*handed)); }).detach();
  } catch (...) {
    std::swap(*handed, watch);
    throw;
  }
}

nlohmann::ordered_json game_exited_payload(const std::string& game_id,
                                           const Result<ProcessExit>& exit) {
  nlohmann::ordered_json code = nullptr;
  if (exit.ok() && exit->code) code = static_cast<std::int32_t>(*exit->code);
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["code"] = std::move(code);
  payload["game"] = game_id;
  return payload;
}

}  // namespace hd::shell
