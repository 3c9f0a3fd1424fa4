// The page bridge without a display: the page's messages in (JSON text), answers and event
// batches out (JSON text of {ok: value} or {err: refusal}). It owns the checks that a
// message comes from the app's own page (the view shows the app's origin) and from its top
// frame (the message carries the key that only the top frame's injected script holds, made
// fresh for every document), the listener table and the event queue, and routes commands:
// the program's own to the dispatcher (answered off this thread, posted back), framework
// commands (`module:command`) through their table. The WebKit side only moves strings
// between the view and this class.
//
// Lives on the window thread: every member is called there, and `post` brings answers from
// other threads back to it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/bridge_reply.h"
#include "bridge/event_hub.h"
#include "bridge/framework/command_table.h"
#include "bridge/framework/desktop_tray.h"
#include "bridge/framework/resource_table.h"
#include "bridge/native_window.h"
#include "config/app_context.h"
#include "dispatcher.h"
#include "errors/result.h"
#include "shell_context.h"

namespace hd::window {

inline constexpr std::string_view kAppOrigin = "hearthdock://app";
inline constexpr std::string_view kForeignCaller = "Only the launcher's own page may call it.";
inline constexpr std::string_view kUnreadableCall = "The launcher could not read this call.";
// Deeper calls are refused before anything walks them: nothing of the page may take the
// window thread's stack.
inline constexpr int kMaxCallDepth = 64;
inline constexpr std::string_view kTooDeepCall =
    "The launcher could not read this call: it is nested more than 64 levels deep.";

// True for an address of the app's own origin ("hearthdock://app/...").
bool is_app_address(std::string_view address);

// The script injected into the top frame of each app document, carrying that document's key.
std::string bridge_script_with_key(std::string_view key);

class BridgeCore {
 public:
  BridgeCore(const AppContext& app, std::shared_ptr<shell::ShellContext> shell,
             std::shared_ptr<shell::Dispatcher> dispatcher, NativeWindow& window, DesktopTray& tray,
             PostToBridge post);

  // A fresh key from the system's secure random source, for the document about to load;
  // it is the only key accepted once that document is shown (`forget_page`). Until then
  // the shown document keeps its own.
  Result<std::string> key_for_next_page();

  // A new document is shown: its listeners, undelivered events, poll, resources, menus and
  // tray icons go, and the key of the last `key_for_next_page` becomes the only one
  // accepted.
  void forget_page();

  // One message from the view, the JSON text the bridge script made of the call;
  // `shown_address` is the view's top address as it arrived. `send` answers it once, now
  // or later.
  void on_message(std::string_view shown_address, std::string_view message_json, SendAnswer send);

  // Queues the event for every listener of that name and answers a waiting poll.
  void deliver_event(const std::string& event, const nlohmann::ordered_json& payload);

 private:
  const AppContext& app_;
  std::shared_ptr<shell::ShellContext> shell_;
  std::shared_ptr<shell::Dispatcher> dispatcher_;
  PostToBridge post_;
  // Two threads: one long answer never keeps the next from being made.
  shell::BoundedCallPool workers_{2};
  EventHub events_;
  ResourceTable resources_;
  MenuState menus_;
  TrayState trays_;
  FrameworkContext framework_;
  std::string page_key_;
  std::string next_page_key_;
};

}  // namespace hd::window
