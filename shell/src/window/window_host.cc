#include "window_host.h"

#include "main_thread.h"
#include "page_bridge.h"

namespace hd::window {

void WindowHost::attach(GtkWindow* window, PageBridge* bridge) {
  window_ = window;
  bridge_ = bridge;
}

void WindowHost::emit(std::string_view event, nlohmann::ordered_json payload) {
  run_on_main_thread([this, event = std::string(event), payload = std::move(payload)] {
    if (bridge_ != nullptr) bridge_->deliver_event(event, payload);
  });
}

Status WindowHost::post_to_window(void (*operation)(GtkWindow*)) {
  run_on_main_thread([this, operation] {
    if (window_ != nullptr) operation(window_);
  });
  return ok_status();
}

Status WindowHost::minimize_main() { return post_to_window(gtk_window_iconify); }
Status WindowHost::unminimize_main() { return post_to_window(gtk_window_deiconify); }
Status WindowHost::focus_main() { return post_to_window(gtk_window_present); }

Status WindowHost::restart() {
  // The answer comes from the GTK thread after its loop ended, so it cannot wait there.
  if (g_main_context_is_owner(g_main_context_default())) {
    return Error("the launcher cannot restart from its window thread");
  }
  auto outcome = std::make_shared<std::promise<Status>>();
  std::future<Status> answered = outcome->get_future();
  {
    std::lock_guard lock(mutex_);
    if (restart_) return Error("the launcher is already restarting");
    restart_ = outcome;
  }
  run_on_main_thread([] { gtk_main_quit(); });
  return answered.get();
}

std::shared_ptr<std::promise<Status>> WindowHost::take_restart() {
  std::lock_guard lock(mutex_);
  return std::move(restart_);
}

}  // namespace hd::window
