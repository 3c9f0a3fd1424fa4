/*
 * Lets a test talk to the window over a local socket. A detached thread accepts connections one at
 * a time and reads the command; the answer itself is made on the GTK loop, where `run_on_loop`
 * queues it. The queued work shares ownership of the connection, which therefore stays open after
 * `serve` has returned.
 */
#include "gtk/test_control.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <glib.h>

#include "bridge/work_tally.h"
#include "platform/local_socket.h"

namespace hd::window {
namespace {

// A held thread comes back by itself after this, should a test end without closing.
constexpr int kLongestHoldMs = 120000;

using Connection = std::shared_ptr<shell::LocalConnection>;

// May be called from another thread. The source owns the heap copy of `work` and deletes it when
// the source is destroyed, after its single run.
void run_on_loop(int priority, std::function<void()> work) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Once the loop's pending work is done and the menu bar the page asked for is built.
void answer_tally(Connection connection) {
  // In GLib a larger number means a lower priority: this is 300 + 100 = 400, behind default idle
  // work at 200.
  run_on_loop(G_PRIORITY_LOW + 100, [connection] {
    // Queues itself again instead of waiting here, because blocking the loop would keep its other
    // work from running.
    if (work_tally().menu_bar_builds_under_way > 0) return answer_tally(connection);
    connection->send_all(work_tally().as_json().dump() + "\n");
  });
}

void serve(Connection connection) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    // Asking for one byte at a time leaves the newline last in `line`, as `pop_back` needs, and
    // leaves a byte sent after "hold" for the hold's own wait.
    std::string more = connection->receive_some(1, kLongestHoldMs);
    if (more.empty()) return;
    line += more;
  }
  line.pop_back();
  if (line == "tally") {
    answer_tally(std::move(connection));
  } else if (line == "hold") {
    run_on_loop(G_PRIORITY_HIGH, [connection] {
      // The blocking read is the hold itself: it keeps the loop's thread here until it returns.
      if (connection->send_all("held\n")) (void)connection->receive_some(1, kLongestHoldMs);
    });
  }
}

}  // namespace

void start_test_control() {
  const char* path = std::getenv("HEARTHDOCK_TEST_CONTROL");
  if (path == nullptr || *path == '\0') return;
  Result<shell::LocalListener> listener = shell::LocalListener::listen_at(Path(path));
  if (!listener.ok()) {
    std::fprintf(stderr, "hearthdock: no test control: %s\n", listener.error().message().c_str());
    return;
  }
  std::thread([listener = std::make_shared<shell::LocalListener>(std::move(*listener))] {
    while (std::optional<shell::LocalConnection> connection = listener->accept()) {
      serve(std::make_shared<shell::LocalConnection>(std::move(*connection)));
    }
  }).detach();
}

}  // namespace hd::window
