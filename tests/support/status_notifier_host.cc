/*
 * Plays the desktop's side of the tray icon protocol on the session bus: it owns the watcher's
 * name, records the icons that register and the signals they send, and calls their methods as a
 * panel would. A thread of its own runs a GLib main loop, and bus traffic is handled there. Test
 * threads hand work to it with run_on() and get futures back, while mutex_ guards the lists both
 * sides read. start() returns a host only once the name is owned, and the destructor stops the
 * loop before it closes the connections.
 */
#include "support/status_notifier_host.h"

#include <algorithm>

namespace hd::testing {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

std::string error_text(GError* error) {
  // Takes over the error and frees it, so the caller must not use it afterwards; null is accepted.
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

using Answered = std::function<void(GVariant* reply, GError* error)>;

// On the host's thread: calls the method and hands the reply (or the error) to `answered`.
void call_async(GDBusConnection* bus, const std::string& service, const std::string& path,
                const std::string& interface, const std::string& method, GVariant* parameters,
                Answered answered) {
  // GLib delivers the answer to the thread-default context of the calling thread, which is why
  // this must run on the host's thread. No answer within 10 seconds arrives as an error.
  g_dbus_connection_call(
      bus, service.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the function allocated for this call, so it is freed after its one answer.
        std::unique_ptr<Answered> then(static_cast<Answered*>(data));
        GError* error = nullptr;
        // Either the reply or the error is set, not both. Both are freed once the callback
        // returns, so it must copy what it wants to keep.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        (*then)(reply, error);
        if (reply != nullptr) g_variant_unref(reply);
        g_clear_error(&error);
      },
      new Answered(std::move(answered)));
}

void run_on(GMainContext* context, std::function<void()> work) {
  // The work is queued for the thread that runs the context, and the caller does not wait. The
  // last callback frees the function after it has run, or when the context drops it unrun.
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Makes the source run once; otherwise the loop would repeat the work.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

nlohmann::json json_of_variant(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    return static_cast<bool>(g_variant_get_boolean(value));
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) return g_variant_get_uint64(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) return g_variant_get_double(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(value, nullptr);
  }
  // A variant is unwrapped to its content, so a property reads as a plain value in the JSON.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    nlohmann::json json = json_of_variant(inner);
    g_variant_unref(inner);
    return json;
  }
  // Decided by type and not by content, so an empty dictionary still becomes {}. Tuples and arrays
  // both become lists: a reply holding one string "x" turns into ["x"], and an empty reply into
  // [].
  bool dictionary = g_variant_is_of_type(value, G_VARIANT_TYPE("a{s*}"));
  nlohmann::json json = dictionary ? nlohmann::json::object() : nlohmann::json::array();
  for (gsize i = 0; i < g_variant_n_children(value); ++i) {
    GVariant* child = g_variant_get_child_value(value, i);
    if (dictionary) {
      // A dictionary entry has two children, key and value. Each child fetched is a new reference
      // that must be dropped.
      GVariant* key = g_variant_get_child_value(child, 0);
      GVariant* entry = g_variant_get_child_value(child, 1);
      json[g_variant_get_string(key, nullptr)] = json_of_variant(entry);
      g_variant_unref(key);
      g_variant_unref(entry);
    } else {
      json.push_back(json_of_variant(child));
    }
    g_variant_unref(child);
  }
  return json;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // Runs the default context on the calling thread, so `done` and the sources it waits for share
  // that thread. This is not the host's context.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // Asks once more at the deadline, so a condition met during the last wait still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    // Wakes for each source the context gets; the time-out only bounds one wait.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(
        tick, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    // Blocks until a source is ready. Without the tick, a change made by another thread could go
    // unnoticed for good; with it, `done` is asked again after about 50 ms at most, apart from
    // time spent in callbacks.
    g_main_context_iteration(nullptr, TRUE);
    // Another source may have ended the wait, so the tick must be taken out here or it would pile
    // up in the context.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

std::unique_ptr<StatusNotifierHost> StatusNotifierHost::start(std::string& why) {
  std::unique_ptr<StatusNotifierHost> host(new StatusNotifierHost());
  std::promise<std::string> started;
  std::future<std::string> outcome = started.get_future();
  StatusNotifierHost* self = host.get();
  host->context_ = g_main_context_new();
  host->loop_ = g_main_loop_new(host->context_, FALSE);
  // The promise is captured by reference, which works because start() waits for its value below
  // before leaving.
  host->thread_ = std::thread([self, &started] {
    // Makes GDBus deliver calls, signals and replies for this connection to the host's own
    // context. It has to come before the connection is made and the handlers are registered.
    g_main_context_push_thread_default(self->context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      // A connection of its own, not the one GLib shares within the process, so the host has its
      // own unique name and closing it disturbs no other user.
      self->bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    std::string failed;
    if (self->bus_ == nullptr) failed = "no session bus: " + error_text(error);
    if (failed.empty()) {
      // Parsed once and kept for the life of the process, so later hosts share it.
      static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable calls = {on_watcher_call, on_watcher_property, nullptr, {}};
      // An id of 0 means failure. The object is offered before the name is requested, so a client
      // that reacts to the name finds something to call.
      if (g_dbus_connection_register_object(self->bus_, kWatcherPath, node->interfaces[0], &calls,
                                            self, nullptr, &error) == 0) {
        failed = "cannot offer the watcher: " + error_text(error);
      }
    }
    if (failed.empty()) {
      // Without filters it matches signals from any sender; on_signal() picks out the registered
      // icons. The bus's own NameOwnerChanged comes this way too.
      g_dbus_connection_signal_subscribe(self->bus_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_signal, self, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          self->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", kWatcherName, 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      guint32 outcome_code = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &outcome_code);
        g_variant_unref(reply);
      }
      // A failed call leaves the code at 0, and any code but 1 makes the start fail. A refusal
      // without a bus error reads "unknown error" after the colon.
      if (outcome_code != 1) failed = "the watcher's name is taken: " + error_text(error);
    }
    // Work handed over before the loop runs waits in the context and is done once it starts.
    started.set_value(failed);
    if (failed.empty()) g_main_loop_run(self->loop_);
    g_main_context_pop_thread_default(self->context_);
  });
  why = outcome.get();
  // Giving up destroys the host, whose destructor joins the thread that has skipped its loop.
  if (!why.empty()) return nullptr;
  return host;
}

StatusNotifierHost::~StatusNotifierHost() {
  // Quitting is queued as work, because a direct quit that came before the thread entered
  // g_main_loop_run() would be lost.
  run_on(context_, [loop = loop_] { g_main_loop_quit(loop); });
  // The connections may be closed only after this, as the thread uses them until it ends.
  if (thread_.joinable()) thread_.join();
  for (GDBusConnection* bus : {bus_, stranger_}) {
    // The second connection exists only if flood() needed it, and the first may be missing after a
    // failed start.
    if (bus == nullptr) continue;
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

std::vector<std::string> StatusNotifierHost::registered() {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, since the host's thread changes the list.
  return registered_;
}

bool StatusNotifierHost::wait_for_registered(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Waits for exactly this number, so it can also wait for icons to go away, for example with a
  // count of 0.
  return changed_.wait_for(lock, timeout, [&] { return registered_.size() == count; });
}

std::vector<std::string> StatusNotifierHost::signals_from(const std::string& service) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> members;
  for (const auto& [from, member] : signals_) {
    // Takes the name the icon registered under, not its unique bus name; on_signal() has already
    // translated it. The order is that of arrival.
    if (from == service) members.push_back(member);
  }
  return members;
}

std::future<nlohmann::json> StatusNotifierHost::call(
    const std::string& service, const std::string& path, const std::string& interface,
    const std::string& method, GVariant* parameters,
    std::function<nlohmann::json(nlohmann::json)> shape) {
  // Shared because the callbacks travel as std::function, which must be copyable, while a promise
  // is not.
  auto promise = std::make_shared<std::promise<nlohmann::json>>();
  std::future<nlohmann::json> future = promise->get_future();
  // Takes hold of the arguments until the host's thread has sent them; the matching unref follows
  // the call. They must not be null, even for a method without arguments.
  g_variant_ref_sink(parameters);
  // The strings are captured by value, because the caller may have returned before this runs.
  run_on(context_, [this, service, path, interface, method, parameters, promise, shape] {
    call_async(bus_, service, path, interface, method, parameters,
               [promise, shape](GVariant* reply, GError* error) {
                 // A failure becomes {"error": message} and bypasses `shape`, so tests can look
                 // for that key in the result.
                 promise->set_value(reply != nullptr ? shape(json_of_variant(reply))
                                                     : nlohmann::json{{"error", error->message}});
               });
    g_variant_unref(parameters);
  });
  return future;
}

std::future<nlohmann::json> StatusNotifierHost::properties(const std::string& service) {
  // The reply is a tuple of one dictionary.
  return call(service, "/StatusNotifierItem", kPropertiesInterface, "GetAll",
              g_variant_new("(s)", kItemInterface), [](nlohmann::json reply) { return reply[0]; });
}

std::future<nlohmann::json> StatusNotifierHost::menu_layout(const std::string& service) {
  auto promise = std::make_shared<std::promise<nlohmann::json>>();
  std::future<nlohmann::json> future = promise->get_future();
  // As a host does: the menu's path from the icon, then the menu's layout from there.
  run_on(context_, [this, service, promise] {
    // Two calls in a row, the second sent from the answer to the first. The future is set by
    // whichever fails, or by the layout.
    call_async(bus_, service, "/StatusNotifierItem", kPropertiesInterface, "Get",
               g_variant_new("(ss)", kItemInterface, "Menu"),
               [this, service, promise](GVariant* reply, GError* error) {
                 if (reply == nullptr) return promise->set_value({{"error", error->message}});
                 // The reply is a tuple around a variant, so a path "/Menu" arrives as ["/Menu"].
                 std::string path = json_of_variant(reply)[0].get<std::string>();
                 // The "^as" format reads a C array up to its null end, so this passes an empty
                 // list of names.
                 const gchar* no_names[] = {nullptr};
                 call_async(bus_, service, path, kMenuInterface, "GetLayout",
                            g_variant_new("(ii^as)", 0, -1, no_names),
                            [promise](GVariant* layout, GError* failed) {
                              promise->set_value(layout != nullptr
                                                     ? json_of_variant(layout)
                                                     : nlohmann::json{{"error", failed->message}});
                            });
               });
  });
  return future;
}

std::future<nlohmann::json> StatusNotifierHost::click(const std::string& service,
                                                      const std::string& method, int x, int y) {
  // The reply is passed on whole: a method that returns nothing gives [], which tells success from
  // {"error": ...}.
  return call(service, "/StatusNotifierItem", kItemInterface, method, g_variant_new("(ii)", x, y),
              [](nlohmann::json reply) { return reply; });
}

std::future<nlohmann::json> StatusNotifierHost::menu_call(const std::string& service,
                                                          const std::string& method,
                                                          GVariant* parameters) {
  // Uses a fixed path, whereas menu_layout() and click_menu_item() ask the icon where its menu is.
  // call() takes over a floating `parameters`.
  return call(service, "/MenuBar", kMenuInterface, method, parameters,
              [](nlohmann::json reply) { return reply; });
}

std::future<nlohmann::json> StatusNotifierHost::flood(const std::string& service,
                                                      const std::string& method, int count,
                                                      Sender sender, Replies replies) {
  auto promise = std::make_shared<std::promise<nlohmann::json>>();
  std::future<nlohmann::json> future = promise->get_future();
  run_on(context_, [this, service, method, count, sender, replies, promise] {
    // The second connection has its own unique name, so the service sees another sender. It is
    // made at first use and kept for later floods.
    if (sender == Sender::Stranger && stranger_ == nullptr) {
      GError* error = nullptr;
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (address != nullptr) {
        stranger_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
      }
      // The future is set before any call goes out, so the loop below is not reached.
      if (stranger_ == nullptr) return promise->set_value({{"error", error_text(error)}});
    }
    GDBusConnection* bus = sender == Sender::Stranger ? stranger_ : bus_;
    // The callbacks share it without a lock, since they run on the host's thread.
    auto tally = std::make_shared<nlohmann::json>(nlohmann::json{{"refused", 0}, {"other", 0}});
    for (int i = 0; i < count; ++i) {
      if (replies == Replies::NotWanted) {
        // Without a callback the call goes out marked as wanting no reply.
        g_dbus_connection_call(bus, service.c_str(), "/StatusNotifierItem", kItemInterface,
                               method.c_str(), g_variant_new("(ii)", i, i), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        continue;
      }
      call_async(bus, service, "/StatusNotifierItem", kItemInterface, method,
                 g_variant_new("(ii)", i, i), [tally](GVariant*, GError* error) {
                   // Successes are not counted: with 100 calls and 90 over the limit, the result
                   // is {"refused": 90, "other": 0}, and the remaining 10 show in neither count.
                   if (error == nullptr) return;
                   gchar* name = g_dbus_error_get_remote_error(error);
                   // An error without a D-Bus name, such as a local time-out, counts as "other".
                   bool limits = name != nullptr && std::string_view(name) ==
                                                        "org.freedesktop.DBus.Error.LimitsExceeded";
                   (*tally)[limits ? "refused" : "other"] =
                       (*tally)[limits ? "refused" : "other"].get<int>() + 1;
                   g_free(name);
                 });
    }
    // Sent last on the same connection, so it reaches the service after the flood. Its answer,
    // even an error, fixes the result; replies that come later are not in it. When no replies are
    // wanted, both counts stay 0.
    call_async(bus, service, "/", "org.freedesktop.DBus.Peer", "Ping", nullptr,
               [tally, promise](GVariant*, GError*) { promise->set_value(*tally); });
  });
  return future;
}

std::future<nlohmann::json> StatusNotifierHost::click_menu_item(const std::string& service,
                                                                int id) {
  auto promise = std::make_shared<std::promise<nlohmann::json>>();
  std::future<nlohmann::json> future = promise->get_future();
  run_on(context_, [this, service, id, promise] {
    // Finds the menu's path as menu_layout() does, then sends the event there. An error in either
    // step ends up in the future.
    call_async(bus_, service, "/StatusNotifierItem", kPropertiesInterface, "Get",
               g_variant_new("(ss)", kItemInterface, "Menu"),
               [this, service, id, promise](GVariant* reply, GError* error) {
                 if (reply == nullptr) return promise->set_value({{"error", error->message}});
                 std::string path = json_of_variant(reply)[0].get<std::string>();
                 call_async(bus_, service, path, kMenuInterface, "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                            [promise](GVariant* done, GError* failed) {
                              promise->set_value(done != nullptr
                                                     ? json_of_variant(done)
                                                     : nlohmann::json{{"error", failed->message}});
                            });
               });
  });
  return future;
}

void StatusNotifierHost::on_watcher_call(GDBusConnection* bus, const gchar* sender, const gchar*,
                                         const gchar*, const gchar* method, GVariant* parameters,
                                         GDBusMethodInvocation* invocation, gpointer self) {
  auto* host = static_cast<StatusNotifierHost*>(self);
  // Other methods of the interface, such as registering a host, get an empty reply and leave no
  // record.
  if (std::string_view(method) != "RegisterStatusNotifierItem") {
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  const gchar* service = nullptr;
  // "&s" borrows the string from `parameters`, so it is not freed here and is copied into `name`
  // below. When ":1.42" passes "/StatusNotifierItem", the icon is recorded as ":1.42"; when it
  // passes a bus name, that name is recorded.
  g_variant_get(parameters, "(&s)", &service);
  // A path alone names an object of the caller.
  std::string name = service[0] == '/' ? sender : service;
  {
    std::lock_guard lock(host->mutex_);
    host->registered_.push_back(name);
    // Signals carry the sender's unique name, so it is kept beside the registered one to match
    // them later.
    host->owners_.emplace_back(sender, name);
  }
  host->changed_.notify_all();
  // The caller is answered after the icon is recorded, so a client that has its reply can already
  // be found in registered().
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The watcher's bus name serves as the interface name too, as the two are the same.
  g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherName,
                                "StatusNotifierItemRegistered", g_variant_new("(s)", name.c_str()),
                                nullptr);
}

GVariant* StatusNotifierHost::on_watcher_property(GDBusConnection*, const gchar*, const gchar*,
                                                  const gchar*, const gchar* name, GError**,
                                                  gpointer self) {
  auto* host = static_cast<StatusNotifierHost*>(self);
  std::string_view property = name;
  // Answers yes from the start, so icons see a host without one having registered.
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  // What remains is the list of items, since GDBus itself turns away properties the interface does
  // not declare. The lock is needed because test threads read the list too.
  std::lock_guard lock(host->mutex_);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const std::string& item : host->registered_) {
    g_variant_builder_add(&items, "s", item.c_str());
  }
  return g_variant_builder_end(&items);
}

void StatusNotifierHost::on_signal(GDBusConnection*, const gchar* sender, const gchar*,
                                   const gchar*, const gchar* member, GVariant* parameters,
                                   gpointer self) {
  auto* host = static_cast<StatusNotifierHost*>(self);
  std::lock_guard lock(host->mutex_);
  // The argument types are checked first, as another sender could use the same member name and
  // g_variant_get() needs a matching format.
  if (std::string_view(member) == "NameOwnerChanged" &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
    const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    // An icon whose name went away is no longer shown.
    if (new_owner[0] == '\0') {
      std::erase(host->registered_, std::string(name));
      // Matched by connection, not by registered name. Signals already recorded stay, so
      // signals_from() still answers for an icon that has gone.
      std::erase_if(host->owners_, [&](const auto& owner) { return owner.first == old_owner; });
      host->changed_.notify_all();
    }
    // Changes of ownership are not recorded as signals of an icon.
    return;
  }
  // Senders that registered nothing are ignored. A connection that registered twice has two
  // entries, and its signal is recorded for both.
  for (const auto& [unique_name, name] : host->owners_) {
    if (unique_name == sender) host->signals_.emplace_back(name, member);
  }
}

}  // namespace hd::testing
