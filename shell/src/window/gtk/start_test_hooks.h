// What test builds change in the window's start-up: a context that fails to build, the
// window's automation and request filter, the test's control socket (test_control.h), and
// the ways a started update misbehaves for the launcher that waits for it, with shortened
// waits and a key of the test's own. Only test builds compile start_test_hooks.cc; every
// other build has the stand-ins below, which change nothing, so the start-up reads the same
// in both.
#pragma once

#include <chrono>

#include "config/start_arguments.h"
#include "gtk/main_window.h"
#include "shell_context.h"
#ifdef HEARTHDOCK_WINDOW_TEST_HOOKS
#include "gtk/test_control.h"  // start_test_control
#endif

namespace hd::window {

// How an update started by a launcher that waits for it misbehaves.
enum class TestBreak { None, AbortWhileLoading, AbortOnceUp, NeverUp, HangOnceUp, HideOnceUp };

// The waits of the launcher that watches a restart.
struct RestartWaits {
  std::chrono::milliseconds signal_timeout;
  std::chrono::milliseconds stays_up;
  std::chrono::milliseconds answer_within;
};

#ifdef HEARTHDOCK_WINDOW_TEST_HOOKS
// Throws when the test asks the context's build to fail.
void fail_context_if_asked();
// Read only by a program that an updating launcher started.
TestBreak test_break();
void shorten_restart_waits(RestartWaits& waits);
// Updates signed at test time by a key of the test's own.
void use_test_update_key(shell::ShellContext& shell);
void set_test_window_options(WindowOptions& options, const StartArguments& start);
// True when the release never says it is up.
bool never_says_up(TestBreak breaks);
// Right after the sign of life.
void break_once_signalled(TestBreak breaks);
// Once the starter has been handed the question's channel.
void break_once_handed_over(TestBreak breaks, MainWindow& window);
void break_while_loading(TestBreak breaks, MainWindow& window);
// True when the page is to be held back (a release that hangs in its start).
bool hold_page(TestBreak breaks);
#else
inline void start_test_control() {}
inline void fail_context_if_asked() {}
inline TestBreak test_break() { return TestBreak::None; }
inline void shorten_restart_waits(RestartWaits&) {}
inline void use_test_update_key(shell::ShellContext&) {}
inline void set_test_window_options(WindowOptions&, const StartArguments&) {}
inline bool never_says_up(TestBreak) { return false; }
inline void break_once_signalled(TestBreak) {}
inline void break_once_handed_over(TestBreak, MainWindow&) {}
inline void break_while_loading(TestBreak, MainWindow&) {}
inline bool hold_page(TestBreak) { return false; }
#endif

}  // namespace hd::window
