#include "page_bridge.h"

#include <thread>
#include <utility>

#include "allow_list.h"
#include "folder_picker.h"
#include "main_thread.h"
#include "openable_address.h"

std::string_view hearthdock_bridge_script();

namespace hd::window {

// One message's reply, answered once on the GTK thread. Whichever thread drops the last
// reference, the WebKit objects are released on the GTK thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~PendingReply() {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    bool answered = answered_;
    run_on_main_thread([reply, context, answered] {
      if (!answered) send_json(reply, context, {{"err", "The launcher dropped this call."}});
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // On the GTK thread.
  void answer(const shell::Answer& answer) {
    nlohmann::ordered_json wrapped;
    if (answer.ok) {
      wrapped["ok"] = answer.value;
    } else {
      wrapped["err"] = answer.refusal;
    }
    send(wrapped);
  }

  void send(const nlohmann::ordered_json& value) {
    if (answered_) return;
    answered_ = true;
    send_json(reply_, context_, value);
  }

 private:
  static void send_json(WebKitScriptMessageReply* reply, JSCContext* context,
                        const nlohmann::ordered_json& value) {
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* js = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, js);
    g_object_unref(js);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

namespace {

// Undelivered events beyond this are dropped oldest first, so a page that stopped
// polling cannot make the program grow without end.
constexpr std::size_t kMaxQueuedEvents = 10000;

std::string text_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

shell::Answer missing_arg(std::string_view command, std::string_view key) {
  return shell::Answer::refuse("invalid args `" + std::string(key) + "` for command " +
                               std::string(command) + ": missing or of the wrong type");
}

nlohmann::ordered_json size_of(int width, int height) {
  return {{"width", width}, {"height", height}};
}

}  // namespace

bool is_app_address(std::string_view address) {
  std::string prefix = std::string(kAppOrigin) + "/";
  return address.substr(0, prefix.size()) == prefix;
}

PageBridge::PageBridge(const AppContext& app, std::shared_ptr<shell::ShellContext> shell,
                       std::shared_ptr<shell::Dispatcher> dispatcher)
    : app_(app), shell_(std::move(shell)), dispatcher_(std::move(dispatcher)) {}

void PageBridge::attach(WebKitUserContentManager* content, WebKitWebView* view,
                        GtkWindow* window) {
  view_ = view;
  window_ = window;
  std::string source(hearthdock_bridge_script());
  std::string allowed_pattern = std::string(kAppOrigin) + "/*";
  const gchar* allow[] = {allowed_pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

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

void PageBridge::on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  // Messages carry no origin: judge the page the view shows now.
  const gchar* shown = webkit_web_view_get_uri(view_);
  if (shown == nullptr || !is_app_address(shown)) {
    pending->answer(shell::Answer::refuse("Only the launcher's own page may call it."));
    return;
  }
  gchar* text = jsc_value_to_json(message, 0);
  nlohmann::json parsed =
      nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  if (!parsed.is_object()) {
    pending->answer(shell::Answer::refuse("The launcher could not read this call."));
    return;
  }
  auto poll_field = parsed.find("poll");
  if (poll_field != parsed.end() && poll_field->is_boolean() && poll_field->get<bool>()) {
    if (poll_) poll_->send({{"ok", nlohmann::ordered_json::array()}});
    poll_ = std::move(pending);
    flush_events();
    return;
  }
  auto command_field = parsed.find("command");
  if (command_field == parsed.end() || !command_field->is_string()) {
    pending->answer(shell::Answer::refuse("The launcher could not read this call."));
    return;
  }
  std::string command = command_field->get<std::string>();
  nlohmann::json args = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();

  if (command.find(':') != std::string::npos) {
    run_framework_command(command, args, std::move(pending));
    return;
  }
  bool taken = dispatcher_->invoke(command, args, [pending](shell::Answer answer) {
    run_on_main_thread([pending, answer = std::move(answer)] { pending->answer(answer); });
  });
  if (!taken) pending->answer(shell::Answer::refuse("command " + command + " not found"));
}

void PageBridge::run_framework_command(const std::string& command, const nlohmann::json& args,
                                       std::shared_ptr<PendingReply> reply) {
  if (auto refusal = check_framework_call(command, kMainWindowLabel, PageOrigin::AppContent)) {
    reply->answer(shell::Answer::refuse(*refusal));
    return;
  }
  const nlohmann::json& a = args.is_object() ? args : nlohmann::json::object();
  auto answer = [&](shell::Answer value) { reply->answer(value); };
  auto answer_value = [&](nlohmann::ordered_json value) {
    reply->answer(shell::Answer::of(std::move(value)));
  };
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};

  if (command == "event:listen") {
    auto handler = a.find("handler");
    std::string event = text_arg(a, "event");
    if (event.empty()) return answer(missing_arg(command, "event"));
    if (handler == a.end() || !handler->is_number_integer()) {
      return answer(missing_arg(command, "handler"));
    }
    std::int64_t id = next_listener_id_++;
    listeners_[id] = Listener{event, handler->get<std::int64_t>()};
    return answer_value(id);
  }
  if (command == "event:unlisten") {
    auto id = a.find("eventId");
    if (id == a.end() || !id->is_number_integer()) return answer(missing_arg(command, "eventId"));
    listeners_.erase(id->get<std::int64_t>());
    return answer_value(nullptr);
  }
  if (command == "event:emit" || command == "event:emit_to") {
    std::string event = text_arg(a, "event");
    if (event.empty()) return answer(missing_arg(command, "event"));
    deliver_event(event, a.contains("payload") ? nlohmann::ordered_json(a["payload"]) : nullptr);
    return answer_value(nullptr);
  }
  if (command == "app:name") return answer_value(app_.product_name);
  if (command == "app:version") return answer_value(app_.version);
  if (command == "app:identifier") return answer_value(app_.identifier);
  if (command == "window:title") {
    const gchar* title = gtk_window_get_title(window_);
    return answer_value(title != nullptr ? title : "");
  }
  if (command == "window:is_maximized") return answer_value(bool(gtk_window_is_maximized(window_)));
  if (command == "window:is_minimized") return answer_value((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "window:is_fullscreen") {
    return answer_value((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  }
  if (command == "window:is_focused") return answer_value(bool(gtk_window_is_active(window_)));
  if (command == "window:is_visible") return answer_value(bool(gtk_widget_is_visible(GTK_WIDGET(window_))));
  if (command == "window:is_resizable") return answer_value(bool(gtk_window_get_resizable(window_)));
  if (command == "window:is_decorated") return answer_value(bool(gtk_window_get_decorated(window_)));
  if (command == "window:is_maximizable") return answer_value(app_.main_window().maximizable);
  if (command == "window:scale_factor") {
    return answer_value(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  }
  if (command == "window:theme") return answer_value("dark");
  if (command == "window:inner_size") {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
    return answer_value(size_of(gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale,
                                gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale));
  }
  if (command == "window:outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return answer_value(size_of(width * scale, height * scale));
  }
  if (command == "window:inner_position" || command == "window:outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return answer_value({{"x", x}, {"y", y}});
  }
  if (command == "window:toggle_maximize") {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return answer_value(nullptr);
  }
  if (command == "dialog:open") {
    open_picker(window_, a.contains("options") ? a["options"] : nlohmann::json::object(),
                [reply](shell::Answer chosen) { reply->answer(chosen); });
    return;
  }
  if (command == "opener:open_url") {
    std::string url = text_arg(a, "url");
    if (url.empty()) return answer(missing_arg(command, "url"));
    if (!is_openable_address(url)) {
      return answer(shell::Answer::refuse(std::string(kUnopenableAddressRefusal)));
    }
    if (!shell_->url_opener) return answer(shell::Answer::refuse("Couldn't open your web browser."));
    Status opened = shell_->url_opener->open_url(url);
    if (!opened.ok()) return answer(shell::Answer::refuse("Couldn't open your web browser."));
    return answer_value(nullptr);
  }
  if (command == "process:restart") {
    // The restart waits for the loop to end, so it cannot run on this thread.
    std::thread([shell = shell_, reply] {
      Status restarted = shell->host->restart();
      shell::Answer outcome = restarted.ok() ? shell::Answer::null()
                                             : shell::Answer::refuse(restarted.error().message());
      run_on_main_thread([reply, outcome] { reply->answer(outcome); });
    }).detach();
    return;
  }
  // Granted, but the launcher updates itself through its own commands.
  answer(shell::Answer::refuse(command + " is not offered by this window"));
}

void PageBridge::deliver_event(const std::string& event, const nlohmann::ordered_json& payload) {
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    queue_delivery(listener.handler, {{"event", event}, {"id", id}, {"payload", payload}});
  }
  flush_events();
}

void PageBridge::queue_delivery(std::int64_t handler, nlohmann::ordered_json record) {
  if (queued_.size() >= kMaxQueuedEvents) queued_.pop_front();
  queued_.push_back({{"handler", handler}, {"event", std::move(record)}});
}

void PageBridge::flush_events() {
  if (!poll_ || queued_.empty()) return;
  nlohmann::ordered_json batch = nlohmann::ordered_json::array();
  for (auto& delivery : queued_) batch.push_back(std::move(delivery));
  queued_.clear();
  std::shared_ptr<PendingReply> poll = std::move(poll_);
  poll->send({{"ok", std::move(batch)}});
}

void PageBridge::forget_page() {
  listeners_.clear();
  queued_.clear();
  poll_.reset();
}

}  // namespace hd::window
