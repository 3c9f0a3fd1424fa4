// The page's side door into the program, on WebKit's side: injects the bridge script
// (`window.__hearthdock_ipc`) into the app page's top frame, with a fresh key for every
// document, and carries the one script-message channel's strings to and from
// `BridgeCore`, which judges and answers them. Lives on the GTK thread; `deliver_event` is
// reached through `WindowHost`.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "bridge/bridge_core.h"
#include "bridge/framework/status_notifier_tray.h"
#include "config/app_context.h"
#include "dispatcher.h"
#include "gtk/native_window_gtk.h"
#include "shell_context.h"

namespace hd::window {

class PageBridge {
 public:
  PageBridge(const AppContext& app, std::shared_ptr<shell::ShellContext> shell,
             std::shared_ptr<shell::Dispatcher> dispatcher);

  // Adds the script and the channel to the content manager; before the first load.
  void attach(WebKitUserContentManager* content, WebKitWebView* view, GtkWindow* window);

  // Queues the event for every listener of that name and answers a waiting poll.
  void deliver_event(const std::string& event, const nlohmann::ordered_json& payload) {
    core_.deliver_event(event, payload);
  }

  // A new document: its listeners and undelivered events go.
  void forget_page() { core_.forget_page(); }

  // Called once, as soon as a document has finished loading and the bridge has answered
  // one of its calls: the page is really up.
  void on_page_up(std::function<void()> up) { page_up_ = std::move(up); }

  // Whether the page still works: `answered(true)` once the app's own page has run a
  // script that finds its bridge in place, false when another page is shown or the script
  // failed; never called while the web view does not answer.
  void ask_page(std::function<void(bool)> answered);

 private:
  void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void install_script_for_next_page();
  void maybe_up();

  GtkNativeWindow native_;
  StatusNotifierTray tray_;
  BridgeCore core_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserScript* script_ = nullptr;  // the next document's
  std::function<void()> page_up_;
  // Of the document shown now.
  bool loaded_ = false;
  bool answered_ = false;
};

}  // namespace hd::window
