#include "bridge/main_thread.h"

#include <thread>

#include <glib.h>

namespace hd::window {
namespace {

// Static initialisation runs on the process's first thread, which runs the GTK loop.
const std::thread::id kMainThread = std::this_thread::get_id();

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool is_main_thread() { return std::this_thread::get_id() == kMainThread; }

void run_on_main_thread(std::function<void()> work) {
  auto* posted = new std::function<void()>(std::move(work));
  if (is_main_thread()) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, posted, drop_posted);
    return;
  }
  // Never `g_main_context_invoke` from here: while no loop runs (before it starts, after
  // the window closed, while a restart waits) it would take the context and run the work
  // on this thread, calling GTK and WebKit beside the main thread's teardown.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, posted, drop_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace hd::window
