// What a running install shares with its caller: progress reports, the control record
// the caller pauses, stops and throttles it with, and the summary of a finished run.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "errors/result.h"
#include "json/record.h"
#include "util/pause_signal.h"

namespace hd {

struct InstallProgress {
  std::string
      phase;  // "checking", "indexing", "patching", "downloading", "assembling", "finishing"
  std::string build;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_per_second = 0;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::string> message;  // never set by the pipeline
};

template <>
struct RecordTraits<InstallProgress> {
  static constexpr const char* name = "InstallProgress";
  static constexpr auto fields =
      std::tuple{field("phase", &InstallProgress::phase),
                 field("build", &InstallProgress::build),
                 field("done_bytes", &InstallProgress::done_bytes),
                 field("total_bytes", &InstallProgress::total_bytes),
                 field("files_done", &InstallProgress::files_done),
                 field("files_total", &InstallProgress::files_total),
                 field("bytes_per_second", &InstallProgress::bytes_per_second),
                 field("downloaded_bytes", &InstallProgress::downloaded_bytes),
                 field("message", &InstallProgress::message)};
};

// Written by the caller at any time, read by the run: the speed limit, and the pause and
// the stop, which every wait of the run for the end of a pause wakes to at once.
struct InstallControl : PauseSignal {
  std::atomic<std::uint64_t> limit{0};  // bytes per second of chunk downloads; 0 = none
};

// The longest wait of a run for a pause to end (a resume or a stop ends it at once):
// waits count in test builds, so a test can see a pause go on holding.
inline constexpr std::chrono::milliseconds kPauseStep{200};

// Waits while the run is paused; a stop ends the run (`Cancelled`).
Status control_check(const InstallControl& control);

struct InstallSummary {
  std::string build;
  std::uint64_t changed = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t reused = 0;
  double seconds = 0;
};

// The summary as the console tool prints it and the window's install-done event carries
// it: keys in byte order, `seconds` null when not a finite number.
inline nlohmann::json install_summary_json(const InstallSummary& summary) {
  return {{"build", summary.build},
          {"changedFiles", summary.changed},
          {"downloadedBytes", summary.downloaded},
          {"reusedBytes", summary.reused},
          {"seconds", std::isfinite(summary.seconds) ? nlohmann::json(summary.seconds)
                                                     : nlohmann::json(nullptr)}};
}

// Called from the run's own thread, one call at a time.
using ProgressCallback = std::function<void(InstallProgress)>;

}  // namespace hd
