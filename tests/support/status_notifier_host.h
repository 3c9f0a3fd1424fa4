// A stand-in for a desktop's tray host on the session bus (run it inside
// `run_in_bus_session`): it owns `org.kde.StatusNotifierWatcher`, takes the icons'
// registrations (and forgets an icon whose bus name goes away, as a real watcher does),
// hears their signals, and reads and clicks them as a host does.
//
// It runs on a thread of its own with a main context of its own, so the icons it talks to
// may live in another process or on the test's own thread. Calls answer through futures:
// a test whose thread serves the icons keeps its default main context running while it
// waits for them (`pump_until`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace hd::testing {

// A D-Bus value as JSON: numbers, strings and booleans as they are, dictionaries with text
// keys as objects, variants as their content, other arrays and tuples as arrays.
nlohmann::json json_of_variant(GVariant* value);

// Runs GLib's default main context until `done` holds or the time is up; the result of
// `done` then.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

class StatusNotifierHost {
 public:
  // None (the reason in `why`) when the session bus is not there or the watcher's name is
  // taken.
  static std::unique_ptr<StatusNotifierHost> start(std::string& why);
  ~StatusNotifierHost();

  // The registered icons' bus names, in the order they came.
  std::vector<std::string> registered();
  // Waits until exactly `count` icons are registered; false when the time ran out. Only
  // for icons served by another thread or process.
  bool wait_for_registered(std::size_t count, std::chrono::milliseconds timeout);
  // The members of the signals heard from `service`, in order ("NewTitle", ...).
  std::vector<std::string> signals_from(const std::string& service);

  // The icon's properties ({"Title": ..., "IconPixmap": [[width, height, [bytes]]], ...}).
  std::future<nlohmann::json> properties(const std::string& service);
  // The icon's whole menu as (id, properties, children) triples.
  std::future<nlohmann::json> menu_layout(const std::string& service);
  // A click on the icon: "Activate", "SecondaryActivate" or "ContextMenu" at (x, y).
  std::future<nlohmann::json> click(const std::string& service, const std::string& method, int x,
                                    int y);
  // A click on the menu item `id` (a number of the layout).
  std::future<nlohmann::json> click_menu_item(const std::string& service, int id);
  // Any method of the icon's menu (at /MenuBar): the reply, or {"error": text}.
  std::future<nlohmann::json> menu_call(const std::string& service, const std::string& method,
                                        GVariant* parameters);
  // `count` calls of `method` (x, y) on the icon sent at once without waiting, as a hostile
  // program would, from the host's own connection or from a stranger's (a connection of
  // its own, opened at its first flood), asking for replies or not; then a ping from the
  // same connection, which the icon's bus thread answers itself. Ready when the ping is
  // answered, by then every call has been taken or refused: {"refused": the calls refused
  // for too many waiting, "other": other failures so far} (both 0 without replies).
  enum class Sender { Host, Stranger };
  enum class Replies { Wanted, NotWanted };
  std::future<nlohmann::json> flood(const std::string& service, const std::string& method,
                                    int count, Sender sender = Sender::Host,
                                    Replies replies = Replies::Wanted);

 private:
  StatusNotifierHost() = default;
  // Calls a method of the icon `service` from the host's thread; the future holds the
  // reply made into `shape`, or {"error": text}.
  std::future<nlohmann::json> call(const std::string& service, const std::string& path,
                                   const std::string& interface, const std::string& method,
                                   GVariant* parameters,
                                   std::function<nlohmann::json(nlohmann::json)> shape);

  static void on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                              const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* name, GError**, gpointer self);
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* member, GVariant* parameters, gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GDBusConnection* stranger_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> registered_;
  // Bus names of the registered icons by their unique names, and the signals heard.
  std::vector<std::pair<std::string, std::string>> owners_;
  std::vector<std::pair<std::string, std::string>> signals_;
};

}  // namespace hd::testing
