/*
 * Turns environment variables and start arguments into changes to the window's start-up.
 * `test_break` reads a single value that the caller hands to the later hooks; each compares it
 * with the breaks it handles and does nothing for the others, so one start misbehaves in one way.
 * The other hooks read variables of their own when called, and nothing is kept between calls.
 */
#include "gtk/start_test_hooks.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "files/file_utils.h"
#include "platform/process.h"
#include "update/updater.h"

namespace hd::window {
namespace {

// Unset or empty text keeps the fallback. Otherwise the leading decimal number counts: "1500"
// gives 1500 ms, and text that starts with no number gives 0 ms, not the fallback.
std::chrono::milliseconds test_wait(const char* variable, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') return fallback;
  return std::chrono::milliseconds(std::strtoll(text, nullptr, 10));
}

// A child of the update's own that leaves for a session of its own; its id goes to the
// named file.
void start_test_escapee() {
  const char* file = std::getenv("HEARTHDOCK_TEST_UPDATE_CHILD_FILE");
  if (file == nullptr) return;
  ProcessSpec spec;
  spec.program = "/usr/bin/setsid";
  // The sleep ends by itself after 600 seconds, so a test that never kills it leaves it for ten
  // minutes at most.
  spec.arguments = {"sleep", "600"};
  auto started = process_runner().start(spec);
  if (!started.ok()) return;
  (void)write_file_atomic(Path(file), std::to_string((*started)->pid()));
  (void)started->release();  // never waited for: it is to run on
}

}  // namespace

void fail_context_if_asked() {
  const char* fail = std::getenv("HEARTHDOCK_TEST_FAIL_CONTEXT");
  // Only the exact text "1" throws; "true" or an empty value lets the build go on.
  if (fail != nullptr && std::string_view(fail) == "1") {
    throw std::runtime_error("the test made the build fail");
  }
}

TestBreak test_break() {
  const char* text = std::getenv("HEARTHDOCK_TEST_UPDATE_BREAK");
  // A null pointer must not reach the string_view, so an unset variable becomes empty text and,
  // like an unknown word, ends as `None`.
  std::string_view value = text != nullptr ? text : "";
  if (value == "abort-while-loading") return TestBreak::AbortWhileLoading;
  if (value == "abort-once-up") return TestBreak::AbortOnceUp;
  if (value == "never-up") return TestBreak::NeverUp;
  if (value == "hang-once-up") return TestBreak::HangOnceUp;
  if (value == "hide-once-up") return TestBreak::HideOnceUp;
  return TestBreak::None;
}

void shorten_restart_waits(RestartWaits& waits) {
  // Each wait is its own fallback: with only the STAYS_UP variable set to 200, `stays_up` becomes
  // 200 ms and the other two keep their values.
  waits.signal_timeout = test_wait("HEARTHDOCK_TEST_UPDATE_SIGNAL_MS", waits.signal_timeout);
  waits.stays_up = test_wait("HEARTHDOCK_TEST_UPDATE_STAYS_UP_MS", waits.stays_up);
  waits.answer_within = test_wait("HEARTHDOCK_TEST_UPDATE_ANSWER_MS", waits.answer_within);
}

void use_test_update_key(shell::ShellContext& shell) {
  if (const char* key = std::getenv("HEARTHDOCK_TEST_UPDATE_KEY")) {
    // Starts from a copy of the built-in settings, so the key is all that differs.
    auto settings = std::make_shared<hd::UpdaterSettings>(builtin_updater_settings());
    settings->pubkey = key;
    shell.updater_settings = std::move(settings);
  }
}

void set_test_window_options(WindowOptions& options, const StartArguments& start) {
  options.automation = start.automation;
  const char* block = std::getenv("HEARTHDOCK_BLOCK_WEB_REQUESTS");
  // Assigned in either case: without the variable, a true set earlier in `options` becomes false.
  options.block_web_requests = block != nullptr && std::string_view(block) == "1";
}

bool never_says_up(TestBreak breaks) { return breaks == TestBreak::NeverUp; }

void break_once_signalled(TestBreak breaks) {
  if (breaks == TestBreak::AbortOnceUp) std::abort();
}

void break_once_handed_over(TestBreak breaks, MainWindow& window) {
  // A release that said it was up and then lost its window, or hung with none.
  if (breaks == TestBreak::HideOnceUp || breaks == TestBreak::HangOnceUp) {
    gtk_widget_hide(GTK_WIDGET(window.window()));
  }
  while (breaks == TestBreak::HangOnceUp) ::pause();
}

void break_while_loading(TestBreak breaks, MainWindow& window) {
  if (breaks != TestBreak::AbortWhileLoading) return;
  // Connect before the page's load starts, since a commit that has already happened is not
  // reported again.
  g_signal_connect(window.view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_COMMITTED) std::abort();
                   }),
                   nullptr);
}

bool hold_page(TestBreak breaks) {
  // A release that hangs in its start: its window shows, its page never comes.
  if (breaks != TestBreak::NeverUp) return false;
  // More than a question: each call with `NeverUp` can start another child, so ask once per start.
  start_test_escapee();
  return true;
}

}  // namespace hd::window
