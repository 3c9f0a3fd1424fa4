// "install" and "verify": the game install routine with progress lines on standard error.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/game_install.h"
#include "bin/cli.h"

namespace hd::cli {
namespace {

using Clock = std::chrono::steady_clock;

// When the last progress line went out; one lock covers the check, the update and the
// write, so lines never mix.
struct ProgressClock {
  std::mutex mutex;
  Clock::time_point last;
};

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1'000'000.0; }

void print_progress(ProgressClock& clock, const InstallProgress& progress) {
  std::lock_guard lock(clock.mutex);
  Clock::time_point now = Clock::now();
  auto elapsed_ms =
      now > clock.last
          ? std::chrono::duration_cast<std::chrono::milliseconds>(now - clock.last).count()
          : 0;
  if (elapsed_ms <= 1000 && progress.phase != "finishing") return;
  clock.last = now;
  std::fprintf(stderr, "%-12s %8.1f / %8.1f MB  downloaded %8.1f MB  %6.1f MB/s\n",
               progress.phase.c_str(), megabytes(progress.done_bytes),
               megabytes(progress.total_bytes), megabytes(progress.downloaded_bytes),
               megabytes(progress.bytes_per_second));
  std::fflush(stderr);
}

}  // namespace

Status install(App& app, const Game& game, const Options& options, VerifyFiles verify) {
  auto control = std::make_shared<InstallControl>();
  auto clock = std::make_shared<ProgressClock>();
  clock->last = Clock::now();
  ProgressCallback printer = [clock](InstallProgress progress) {
    print_progress(*clock, progress);
  };
  ASSIGN_OR_RETURN(InstallSummary summary,
                   install_game(app, game, printer, control, verify, options.build));
  print_json({{"build", summary.build},
              {"changedFiles", summary.changed},
              {"downloadedBytes", summary.downloaded},
              {"reusedBytes", summary.reused},
              {"seconds", std::isfinite(summary.seconds) ? nlohmann::json(summary.seconds)
                                                         : nlohmann::json(nullptr)}});
  return ok_status();
}

}  // namespace hd::cli
