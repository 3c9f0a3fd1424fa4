// The shell's `Host` for the GTK window: events go to the page bridge and window requests
// to window `main`, both posted to the GTK thread without waiting. `restart` starts the
// new program and waits for it on the caller's thread while the window stays drawn and
// answering (platform/started_child.h); once it has come up, stayed up and answered (and
// an update's file has been put in place) the loop is left and the program's entry ends this
// process. A close of the window during the wait ends the new program and takes its file away first
// (`end_restart`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "host.h"
#include "platform/file_system.h"
#include "platform/started_child.h"

namespace hd::window {

class PageBridge;

class WindowHost : public shell::Host {
 public:
  // Both are used on the GTK thread only and must outlive the loop.
  void attach(GtkWindow* window, PageBridge* bridge);
  // What a restart starts: the program file with these arguments (argv[0] included); and
  // how long the new program may take to say it is up, must stay up after that, and may
  // take to answer once asked at the end of that.
  void set_program(Path program, std::vector<std::string> arguments,
                   std::chrono::milliseconds signal_timeout = kStartedSignalTimeout,
                   std::chrono::milliseconds stays_up = kStaysUpFor,
                   std::chrono::milliseconds answer_within = kAnswersWithin);

  void emit(std::string_view event, nlohmann::ordered_json payload) override;
  Status minimize_main() override;
  Status unminimize_main() override;
  Status focus_main() override;
  Status restart(StagedUpdate* update) override;

  // For the program's entry, after the loop returned: true when a new program came up and
  // this one is to end (after letting go of the single instance, which the new one takes
  // once this process has ended).
  bool handed_over();
  // For the program's entry, after the loop returned otherwise (the window closed): ends
  // a new program still being waited for, and returns once it and its update's file are
  // gone. No restart starts after this.
  void end_restart();

 private:
  Status post_to_window(void (*operation)(GtkWindow*));

  GtkWindow* window_ = nullptr;
  PageBridge* bridge_ = nullptr;
  Path program_;
  std::vector<std::string> arguments_;
  std::chrono::milliseconds signal_timeout_ = kStartedSignalTimeout;
  std::chrono::milliseconds stays_up_ = kStaysUpFor;
  std::chrono::milliseconds answer_within_ = kAnswersWithin;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool restarting_ = false;
  bool ending_ = false;
  bool handed_over_ = false;
  StartedChild* child_ = nullptr;  // the one being waited for
  // The one that came up, its signal's pipe held open until this process ends: it takes
  // over the single instance only then.
  std::unique_ptr<StartedChild> came_up_;
};

}  // namespace hd::window
