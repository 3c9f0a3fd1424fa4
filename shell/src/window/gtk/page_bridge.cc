#include "gtk/page_bridge.h"

#include <cstdlib>
#include <utility>

#include "bridge/main_thread.h"

namespace hd::window {
namespace {

// WebKit's objects are made, answered and released on the GTK thread only; test builds
// stop the program at once where that does not hold.
void expect_gtk_thread(const char* what) {
#ifdef HEARTHDOCK_WINDOW_TEST_HOOKS
  if (!is_main_thread()) {
    g_printerr("hearthdock: %s off the GTK thread\n", what);
    std::abort();
  }
#else
  static_cast<void>(what);
#endif
}

// One message's WebKit reply, released with the last copy of its sender (which the core
// drops on the GTK thread). It holds nothing of the engine: WebKit reads an answer value in
// the engine context it shares at that moment, which it replaces after a while without
// messages, so a value made in the context the message came in would be read across two
// engines when the answer is held (as the event poll is) past that.
struct ScriptReply {
  explicit ScriptReply(WebKitScriptMessageReply* message_reply)
      : reply(webkit_script_message_reply_ref(message_reply)) {
    expect_gtk_thread("a script message reply was taken");
  }
  ~ScriptReply() {
    expect_gtk_thread("a script message reply was released");
    webkit_script_message_reply_unref(reply);
  }
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  WebKitScriptMessageReply* reply;
};

}  // namespace

PageBridge::PageBridge(const AppContext& app, std::shared_ptr<shell::ShellContext> shell,
                       std::shared_ptr<shell::Dispatcher> dispatcher)
    : tray_(app.identifier, app.product_name),
      core_(app, std::move(shell), std::move(dispatcher), native_, tray_, run_on_main_thread) {}

void PageBridge::attach(WebKitUserContentManager* content, WebKitWebView* view, GtkWindow* window) {
  content_ = content;
  view_ = view;
  native_.attach(window, view);
  install_script_for_next_page();
  // Each document gets a script with a key of its own, in place before the document starts
  // (the load starts here before the page's request is answered).
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* bridge = static_cast<PageBridge*>(self);
                     if (event == WEBKIT_LOAD_STARTED) {
                       bridge->install_script_for_next_page();
                       bridge->loaded_ = false;
                       bridge->answered_ = false;
                     } else if (event == WEBKIT_LOAD_FINISHED) {
                       bridge->loaded_ = true;
                       bridge->maybe_up();
                     }
                   }),
                   this);

  g_signal_connect(content, "script-message-with-reply-received::hearthdock",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                     static_cast<PageBridge*>(self)->on_message(message, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "hearthdock",
                                                                         nullptr);
}

void PageBridge::install_script_for_next_page() {
  if (script_ != nullptr) {
    webkit_user_content_manager_remove_script(content_, script_);
    webkit_user_script_unref(script_);
    script_ = nullptr;
  }
  Result<std::string> key = core_.key_for_next_page();
  if (!key.ok()) {
    // Without a key the page has no bridge at all, rather than one any frame could use.
    g_printerr("hearthdock: the page bridge is off: %s\n", key.error().chain().c_str());
    return;
  }
  std::string source = bridge_script_with_key(*key);
  std::string allowed_pattern = std::string(kAppOrigin) + "/*";
  const gchar* allow[] = {allowed_pattern.c_str(), nullptr};
  script_ = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script_);
}

void PageBridge::maybe_up() {
  if (!loaded_ || !answered_ || !page_up_) return;
  std::function<void()> up = std::move(page_up_);
  page_up_ = nullptr;
  up();
}

void PageBridge::ask_page(std::function<void(bool)> answered) {
  const gchar* shown = webkit_web_view_get_uri(view_);
  if (shown == nullptr || !is_app_address(shown)) return answered(false);
  auto* waiting = new std::function<void(bool)>(std::move(answered));
  webkit_web_view_evaluate_javascript(
      view_, "typeof window.__hearthdock_ipc === 'object'", -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> answer(
            static_cast<std::function<void(bool)>*>(data));
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        bool works = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value != nullptr) g_object_unref(value);
        (*answer)(works);
      },
      waiting);
}

void PageBridge::on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  expect_gtk_thread("a script message was read");
  auto held = std::make_shared<ScriptReply>(reply);
  // Answers are sent on this thread; the bridge lives as long as the process. The answer's
  // JSON text travels as the reply's error text, which WebKit carries as plain text: the
  // bridge script reads {ok} or {err} from it, and no engine value is made here.
  SendAnswer send = [held, this](const std::string& json) {
    expect_gtk_thread("a script message was answered");
    webkit_script_message_reply_return_error_message(held->reply, json.c_str());
    answered_ = true;
    maybe_up();
  };
  const gchar* shown = webkit_web_view_get_uri(view_);
  // The bridge script sends JSON text. Anything else did not come from it, so it is
  // judged as a message without a key, and never walked or converted here: a deep or
  // self-repeating value would take the window thread with it.
  gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  core_.on_message(shown != nullptr ? shown : "", text != nullptr ? text : "null", std::move(send));
  g_free(text);
}

}  // namespace hd::window
