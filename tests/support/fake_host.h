// Recording fakes of the shell's window and openers. Thread-safe: commands and background
// tasks call them from their own threads while the test waits for what it expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.h"

namespace hd::testing {

struct RecordedEvent {
  std::string event;
  nlohmann::ordered_json payload;
};

class FakeHost : public shell::Host {
 public:
  void emit(std::string_view event, nlohmann::ordered_json payload) override;
  Status minimize_main() override { return record("minimize"); }
  Status unminimize_main() override { return record("unminimize"); }
  Status focus_main() override { return record("focus"); }
  Status restart(StagedUpdate* update) override;

  std::vector<RecordedEvent> events() const;
  // The events of that name so far.
  std::vector<nlohmann::ordered_json> payloads(std::string_view event) const;
  // Waits until an event of that name has arrived `count` times in all; the last of them.
  std::optional<nlohmann::ordered_json> wait_for(
      std::string_view event, std::size_t count = 1,
      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // "minimize", "unminimize", "focus", "restart", in call order.
  std::vector<std::string> window_calls() const;
  // Waits until `count` window calls have been made in all; the calls so far.
  std::vector<std::string> wait_for_window_calls(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // What `restart` does and answers, handed the update to start, if any. Unset: the new
  // program came up, and an update is put in place.
  std::function<Status(StagedUpdate*)> on_restart;
  // Runs on the emitting thread before the event is recorded (a test may call commands
  // from here, as a page does on receipt).
  std::function<void(const RecordedEvent&)> on_event;

 private:
  Status record(std::string call);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> window_calls_;
};

class FakeUrlOpener : public shell::UrlOpener {
 public:
  Status open_url(std::string_view address) override;
  std::vector<std::string> opened() const;
  // Called with each address; its answer is the opener's. Success when unset.
  std::function<Status(const std::string&)> on_open;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

class FakeFolderOpener : public shell::FolderOpener {
 public:
  Status open_folder(const Path& folder) override;
  std::vector<Path> opened() const;
  std::function<Status(const Path&)> on_open;

 private:
  mutable std::mutex mutex_;
  std::vector<Path> opened_;
};

}  // namespace hd::testing
