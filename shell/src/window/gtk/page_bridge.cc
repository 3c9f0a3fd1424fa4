#include "gtk/page_bridge.h"

#include <utility>

#include "bridge/main_thread.h"

namespace hd::window {
namespace {

// One message's WebKit reply, released with the last copy of its sender (which the core
// drops on the GTK thread).
struct ScriptReply {
  ScriptReply(WebKitScriptMessageReply* message_reply, JSCContext* js_context)
      : reply(webkit_script_message_reply_ref(message_reply)),
        context(JSC_CONTEXT(g_object_ref(js_context))) {}
  ~ScriptReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  WebKitScriptMessageReply* reply;
  JSCContext* context;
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
  auto held = std::make_shared<ScriptReply>(reply, jsc_value_get_context(message));
  // Answers are sent on this thread; the bridge lives as long as the process.
  SendAnswer send = [held, this](const std::string& json) {
    JSCValue* value = jsc_value_new_from_json(held->context, json.c_str());
    webkit_script_message_reply_return_value(held->reply, value);
    g_object_unref(value);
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
