#include "install_task.h"

#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "app/game_install.h"

namespace hd::shell {
namespace {

// How the install ended: the summary, or the sentence the page shows.
struct Outcome {
  std::optional<InstallSummary> summary;
  std::string message;
  bool cancelled = false;
};

Outcome failed(const Error& error) {
  return {std::nullopt, command_error(error), error.is<Cancelled>()};
}

// Plain JSON keeps its keys in byte order; the host takes the ordered form.
nlohmann::ordered_json byte_ordered(const nlohmann::json& object) {
  return nlohmann::ordered_json(object);
}

ProgressCallback progress_reporter(std::shared_ptr<Host> host, std::string game_id) {
  return [host = std::move(host), game_id = std::move(game_id)](InstallProgress progress) {
    // The pipeline may call this from inside a transfer callback: nothing may escape.
    try {
      host->emit("install-progress", install_progress_payload(game_id, progress));
    } catch (...) {
    }
  };
}

// Everything that runs under `core`: the lock is released when this returns or throws.
Outcome run_under_core(const InstallJob& job) {
  AppState& state = *job.state;
  auto core = state.core();
  {
    // A launch that took `core` before us has started the game: its files stay as they are.
    auto running = state.running();
    if (*running == job.game.id) {
      return {std::nullopt, "Close " + job.game.name + " before updating it.", false};
    }
  }
  Result<InstallSummary> summary =
      install_game(core->app, job.game, progress_reporter(job.host, job.game.id), job.control,
                   job.verify ? VerifyFiles::Yes : VerifyFiles::No);
  if (!summary.ok()) return failed(summary.error());
  return {std::move(summary).value(), {}, false};
}

Outcome run_guarded(const InstallJob& job) {
  try {
    return run_under_core(job);
  } catch (const std::exception& error) {
    return failed(Error(std::string("the install failed unexpectedly: ") + error.what()));
  } catch (...) {
    return failed(Error("the install failed unexpectedly"));
  }
}

}  // namespace

void install_task(InstallJob job) {
  Outcome outcome = run_guarded(job);
  {
    auto installing = job.state->installing();
    installing->reset();
  }
  try {
    if (outcome.summary) {
      job.host->emit("install-done",
                     install_done_payload(job.game.id, *outcome.summary, job.verify));
    } else {
      job.host->emit("install-error",
                     install_error_payload(job.game.id, outcome.message, outcome.cancelled));
    }
  } catch (...) {
    // A lost event is a failure to send, which is ignored.
  }
}

void start_install_task(InstallJob job) { std::thread(install_task, std::move(job)).detach(); }

nlohmann::ordered_json install_progress_payload(const std::string& game_id,
                                                const InstallProgress& progress) {
  // The record's own field list names the keys; plain JSON puts them in byte order.
  nlohmann::json record = write_value(progress);
  return byte_ordered({{"game", game_id}, {"progress", std::move(record)}});
}

nlohmann::ordered_json install_done_payload(const std::string& game_id,
                                            const InstallSummary& summary, bool verify) {
  nlohmann::json payload = install_summary_json(summary);
  payload["game"] = game_id;
  payload["repair"] = verify;
  return byte_ordered(payload);
}

nlohmann::ordered_json install_error_payload(const std::string& game_id, const std::string& message,
                                             bool cancelled) {
  return byte_ordered({{"game", game_id}, {"message", message}, {"cancelled", cancelled}});
}

}  // namespace hd::shell
