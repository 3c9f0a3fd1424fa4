// What a running install shares with its caller: progress reports, the control record
// the caller pauses, stops and throttles it with, and the summary of a finished run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "json/record.h"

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

// Written by the caller at any time, read by the run without a lock.
struct InstallControl {
  std::atomic<std::uint64_t> limit{0};  // bytes per second of chunk downloads; 0 = none
  std::atomic<bool> paused{false};
  std::atomic<bool> cancelled{false};

  // The run calls this at each step it holds for a pause (one per 200 ms), so a caller can
  // wait for a pause to take hold instead of guessing how long that takes.
  void note_pause_step() const {
    {
      std::lock_guard lock(pause_steps_mutex_);
      ++pause_steps_;
    }
    pause_stepped_.notify_all();
  }
  std::uint64_t pause_steps() {
    std::lock_guard lock(pause_steps_mutex_);
    return pause_steps_;
  }
  // Whether the run has held for `steps` pause steps in all, within `timeout`.
  bool wait_pause_steps(std::uint64_t steps, std::chrono::milliseconds timeout) {
    std::unique_lock lock(pause_steps_mutex_);
    return pause_stepped_.wait_for(lock, timeout, [&] { return pause_steps_ >= steps; });
  }

 private:
  mutable std::mutex pause_steps_mutex_;
  mutable std::condition_variable pause_stepped_;
  mutable std::uint64_t pause_steps_ = 0;
};

struct InstallSummary {
  std::string build;
  std::uint64_t changed = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t reused = 0;
  double seconds = 0;
};

// Called from the run's own thread, one call at a time.
using ProgressCallback = std::function<void(InstallProgress)>;

}  // namespace hd
