/*
 * Carries requests from other threads to the GTK window and runs the hand-over to a new program.
 * Events and window requests are posted to the main thread, which alone reads `window_` and
 * `bridge_`. The restart state is shared under `mutex_`: `restart` waits for the child on its
 * caller's thread, while `end_restart` can cancel that wait and then blocks until `restart` has
 * cleaned up.
 */
#include "gtk/window_host.h"

#include <cstdio>

#include "bridge/main_thread.h"
#include "gtk/page_bridge.h"
#include "update/updater.h"

namespace hd::window {

void WindowHost::attach(GtkWindow* window, PageBridge* bridge) {
  window_ = window;
  bridge_ = bridge;
}

void WindowHost::set_program(Path program, std::vector<std::string> arguments,
                             std::chrono::milliseconds signal_timeout,
                             std::chrono::milliseconds stays_up,
                             std::chrono::milliseconds answer_within) {
  std::lock_guard lock(mutex_);
  program_ = std::move(program);
  arguments_ = std::move(arguments);
  signal_timeout_ = signal_timeout;
  stays_up_ = stays_up;
  answer_within_ = answer_within;
}

void WindowHost::emit(std::string_view event, nlohmann::ordered_json payload) {
  // The name is copied because the caller's view may be gone when this runs. The pointer is tested
  // on the main thread, so an event that runs before `attach` is dropped.
  run_on_main_thread([this, event = std::string(event), payload = std::move(payload)] {
    if (bridge_ != nullptr) bridge_->deliver_event(event, payload);
  });
}

Status WindowHost::post_to_window(void (*operation)(GtkWindow*)) {
  run_on_main_thread([this, operation] {
    if (window_ != nullptr) operation(window_);
  });
  // Success means the request was queued, not that the window has changed.
  return ok_status();
}

Status WindowHost::minimize_main() { return post_to_window(gtk_window_iconify); }
Status WindowHost::unminimize_main() { return post_to_window(gtk_window_deiconify); }
Status WindowHost::focus_main() { return post_to_window(gtk_window_present); }

Status WindowHost::restart(StagedUpdate* update) {
  // The window must stay drawn and answering while the new program starts.
  if (g_main_context_is_owner(g_main_context_default())) {
    return Error("the launcher cannot restart from its window thread");
  }
  Path program;
  std::vector<std::string> arguments;
  std::chrono::milliseconds signal_timeout{}, stays_up{}, answer_within{};
  {
    std::lock_guard lock(mutex_);
    if (ending_) return Error("the launcher is closing");
    if (restarting_) return Error("the launcher is already restarting");
    if (program_.empty()) return Error("the launcher's own program file is not known");
    // Set under the same lock as the checks, so two callers cannot both get through.
    restarting_ = true;
    program = update != nullptr ? update->path() : program_;
    arguments = arguments_;
    signal_timeout = signal_timeout_;
    stays_up = stays_up_;
    answer_within = answer_within_;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  Result<std::unique_ptr<StartedChild>> started = StartedChild::start(program, arguments);
  std::unique_lock lock(mutex_);
  // Whatever the outcome, the wait is over when this returns: a close may go on.
  auto done = [&](Status outcome) {
    restarting_ = false;
    child_ = nullptr;
    changed_.notify_all();
    return outcome;
  };
  if (!started.ok()) {
    if (update != nullptr) update->discard();
    return done(std::move(started).error());
  }
  StartedChild& child = **started;
  child_ = &child;
  // A close during the start found `child_` still null and could cancel nothing, so it is made up
  // for here.
  if (ending_) child.cancel();
  // `end_restart` needs the mutex to cancel the child, so it must be free during the wait.
  lock.unlock();
  Status up = child.wait_until_up(signal_timeout, stays_up, answer_within);
  lock.lock();
  if (up.ok() && ending_) up = Error("the launcher was closed while the new one started");
  // It came up: it takes the program's place, and this launcher ends.
  if (up.ok() && update != nullptr) up = update->commit();
  // A failed wait, a close and a failed commit all end here. The child is ended before its file is
  // discarded, and the lock is held until both are done.
  if (!up.ok()) {
    child.end();
    if (update != nullptr) update->discard();
    std::fprintf(stderr, "hearthdock: the launcher update did not come up: %s\n",
                 up.error().chain().c_str());
    return done(std::move(up).error().context("start " + program.string()));
  }
  // Set before the quit is posted, so the entry finds it true once that quit ends the loop.
  handed_over_ = true;
  came_up_ = std::move(started).value();
  run_on_main_thread([] { gtk_main_quit(); });
  return done(ok_status());
}

bool WindowHost::handed_over() {
  std::lock_guard lock(mutex_);
  return handed_over_;
}

void WindowHost::end_restart() {
  std::unique_lock lock(mutex_);
  ending_ = true;
  if (child_ != nullptr) child_->cancel();
  // Waiting releases the mutex, which lets `restart` finish its clean-up; with no restart under
  // way it returns at once. `ending_` is never reset, so later restarts are refused.
  changed_.wait(lock, [&] { return !restarting_; });
}

}  // namespace hd::window
