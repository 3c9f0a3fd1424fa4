// The shell's `Host` for the GTK window: events go to the page bridge and window requests
// to window `main`, both posted to the GTK thread without waiting. `restart` leaves the
// loop; the program's entry then starts the program file as a new process and ends once
// that one has shown its window, or, when it does not come up, runs the loop on and hands
// the error back (platform/started_child.h).
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include <gtk/gtk.h>

#include "host.h"

namespace hd::window {

class PageBridge;

class WindowHost : public shell::Host {
 public:
  // Both are used on the GTK thread only and must outlive the loop.
  void attach(GtkWindow* window, PageBridge* bridge);

  void emit(std::string_view event, nlohmann::ordered_json payload) override;
  Status minimize_main() override;
  Status unminimize_main() override;
  Status focus_main() override;
  Status restart() override;

  // For the program's entry, after the loop returned: the restart asked for, if any. The
  // caller answers it when the new program did not come up.
  std::shared_ptr<std::promise<Status>> take_restart();

 private:
  Status post_to_window(void (*operation)(GtkWindow*));

  GtkWindow* window_ = nullptr;
  PageBridge* bridge_ = nullptr;
  std::mutex mutex_;
  std::shared_ptr<std::promise<Status>> restart_;
};

}  // namespace hd::window
