// Starting the updated program so that an update which does not come up never replaces
// the launcher: the running launcher starts the new program as a child with the write
// end of a pipe, and the new program writes one byte there once its window is shown.
// Only then may the old launcher end; a start that fails, a program that ends (or dies,
// or hangs) before that, leaves the old launcher to put itself back and run on.
//
// Both halves are called from the window's GTK thread, outside its loop.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

// Names the descriptor a starting update writes its sign of life to.
inline constexpr const char* kStartedSignalVariable = "HEARTHDOCK_STARTED_FD";

// How long a new program may take to show its window.
inline constexpr std::chrono::seconds kStartedSignalTimeout{60};

// For the new program, once at start: the descriptor of the launcher that started it
// (taken out of the environment so no child inherits it), or -1 for an ordinary start.
int take_started_signal();

// Writes the sign of life and closes the descriptor; -1 does nothing.
void send_started_signal(int fd);

// Starts `program` with `arguments` (argv[0] included) and this process's environment
// plus the signal's descriptor, and waits until it says it came up. An error when it
// could not be started, ended or closed the pipe first, or stayed silent for `timeout`;
// a child that did not come up has been ended and reaped by then. On success the child
// runs on and is never waited for.
Status start_and_wait_until_up(const Path& program, const std::vector<std::string>& arguments,
                               std::chrono::milliseconds timeout = kStartedSignalTimeout);

}  // namespace hd
