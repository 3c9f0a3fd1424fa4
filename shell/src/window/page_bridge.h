// The page's side door into the program: the injected `window.__hearthdock_ipc` and the
// one script-message channel behind it. Commands of the program go to the dispatcher
// (which answers off the GTK thread); framework commands (`module:command`) pass the
// allow-list and run here. Every answer and event is posted back to the GTK thread and
// travels as {ok: value} or {err: refusal}. Messages from any page but the app's own are
// refused. Lives on the GTK thread; `deliver_event` is reached through `WindowHost`.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "app_context.h"
#include "dispatcher.h"
#include "shell_context.h"

namespace hd::window {

inline constexpr std::string_view kAppOrigin = "hearthdock://app";

// True for an address of the app's own origin ("hearthdock://app/...").
bool is_app_address(std::string_view address);

class PendingReply;

class PageBridge {
 public:
  PageBridge(const AppContext& app, std::shared_ptr<shell::ShellContext> shell,
             std::shared_ptr<shell::Dispatcher> dispatcher);

  // Adds the script and the channel to the content manager; before the first load.
  void attach(WebKitUserContentManager* content, WebKitWebView* view, GtkWindow* window);

  // Queues the event for every listener of that name and answers a waiting poll.
  void deliver_event(const std::string& event, const nlohmann::ordered_json& payload);

  // A new document: its listeners and undelivered events go.
  void forget_page();

 private:
  struct Listener {
    std::string event;
    std::int64_t handler;
  };

  void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void run_framework_command(const std::string& command, const nlohmann::json& args,
                             std::shared_ptr<PendingReply> reply);
  void queue_delivery(std::int64_t handler, nlohmann::ordered_json record);
  void flush_events();

  const AppContext& app_;
  std::shared_ptr<shell::ShellContext> shell_;
  std::shared_ptr<shell::Dispatcher> dispatcher_;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;

  std::map<std::int64_t, Listener> listeners_;
  std::int64_t next_listener_id_ = 1;
  std::deque<nlohmann::ordered_json> queued_;
  std::shared_ptr<PendingReply> poll_;
};

}  // namespace hd::window
