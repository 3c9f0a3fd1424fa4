// "install" and "verify": the game install routine with progress lines on standard error.
#include <chrono>
#include <cstdio>
#include <memory>

#include "app/game_install.h"
#include "bin/cli.h"

namespace hd::cli {
namespace {

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1'000'000.0; }

void write_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

std::string progress_line(const InstallProgress& progress) {
  // The buffer bounds the line at 255 characters: snprintf cuts a very long phase name short
  // instead of writing past the end.
  char line[256];
  std::snprintf(line, sizeof line, "%-12s %8.1f / %8.1f MB  downloaded %8.1f MB  %6.1f MB/s",
                progress.phase.c_str(), megabytes(progress.done_bytes),
                megabytes(progress.total_bytes), megabytes(progress.downloaded_bytes),
                megabytes(progress.bytes_per_second));
  return line;
}

Status install(App& app, const Game& game, const Options& options, VerifyFiles verify) {
  auto control = std::make_shared<InstallControl>();
  // ProgressClock holds a mutex and cannot be copied, so the callback shares it by pointer; copies
  // of the callback then share one last-line time and one lock.
  auto clock = std::make_shared<ProgressClock>(ProgressClock::Clock::now());
  ProgressCallback printer = [clock](InstallProgress progress) {
    clock->report(progress, ProgressClock::Clock::now(), write_line);
  };
  // Progress goes to standard error and the summary to standard output, so a script can read the
  // JSON alone. A failed install returns here, before a summary is printed.
  ASSIGN_OR_RETURN(InstallSummary summary,
                   install_game(app, game, printer, control, verify, options.build));
  print_json(install_summary_json(summary));
  return ok_status();
}

}  // namespace hd::cli
