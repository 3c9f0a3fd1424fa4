/*
 * Records what the code under test asks of its window and openers, and lets a test block until an
 * expected call arrives. Emitted events and window calls go into two lists under one mutex, and
 * each addition wakes the waits on either list. The test's callbacks run outside the lock, so they
 * may call back into the same fake; they are also read without it, so set them before other
 * threads start calling.
 */
#include "support/fake_host.h"

#include "update/updater.h"

namespace hd::testing {

void FakeHost::emit(std::string_view event, nlohmann::ordered_json payload) {
  RecordedEvent recorded{std::string(event), std::move(payload)};
  if (on_event) on_event(recorded);
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(recorded));
  changed_.notify_all();
}

// The call is recorded first, so a test waiting for "restart" may wake before on_restart has
// finished.
Status FakeHost::restart(StagedUpdate* update) {
  (void)record("restart");
  if (on_restart) return on_restart(update);
  // By default the new program came up: an update takes the program's place.
  return update != nullptr ? update->commit() : ok_status();
}

Status FakeHost::record(std::string call) {
  std::lock_guard lock(mutex_);
  window_calls_.push_back(std::move(call));
  changed_.notify_all();
  return ok_status();
}

std::vector<RecordedEvent> FakeHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<nlohmann::ordered_json> FakeHost::payloads(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::ordered_json> found;
  for (const auto& recorded : events_) {
    if (recorded.event == event) found.push_back(recorded.payload);
  }
  return found;
}

std::optional<nlohmann::ordered_json> FakeHost::wait_for(std::string_view event, std::size_t count,
                                                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<nlohmann::ordered_json> last;
  // The predicate rescans the list from the start on each wake, so events that came before the
  // wait count too. With count 2 it gives the second match even if a third has arrived; a timeout
  // leaves nullopt.
  changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& recorded : events_) {
      if (recorded.event == event && ++seen == count) {
        last = recorded.payload;
        return true;
      }
    }
    return false;
  });
  return last;
}

std::vector<std::string> FakeHost::window_calls() const {
  std::lock_guard lock(mutex_);
  return window_calls_;
}

std::vector<std::string> FakeHost::wait_for_window_calls(std::size_t count,
                                                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // A timeout returns the shorter list, so the caller has to check its size.
  changed_.wait_for(lock, timeout, [&] { return window_calls_.size() >= count; });
  return window_calls_;
}

Status FakeUrlOpener::open_url(std::string_view address) {
  std::string text(address);
  {
    // The lock ends before on_open runs, so the callback may call opened() and finds this address
    // there.
    std::lock_guard lock(mutex_);
    opened_.push_back(text);
  }
  return on_open ? on_open(text) : ok_status();
}

std::vector<std::string> FakeUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

Status FakeFolderOpener::open_folder(const Path& folder) {
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(folder);
  }
  return on_open ? on_open(folder) : ok_status();
}

std::vector<Path> FakeFolderOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace hd::testing
