#include "bridge/framework/status_notifier_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/work_tally.h"
#include "platform/file_system.h"

namespace hd::window {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospectableInterface = "org.freedesktop.DBus.Introspectable";
constexpr const char* kPeerInterface = "org.freedesktop.DBus.Peer";
constexpr const char* kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";

// Calls of one bus peer waiting for the window's thread, per icon. A tray host asks a few
// things at a time; past this a peer's call is refused at once on the bus's own thread, so
// that a program flooding the icon neither queues work without end for the window nor
// grows the launcher's memory, and the other peers (the desktop's tray host) are still
// served.
constexpr std::size_t kMaxWaitingCallsPerPeer = 64;
// Calls of all peers together waiting, per icon: each holds its message, so a program
// opening connection after connection is bounded too.
constexpr std::size_t kMaxWaitingCalls = 16 * kMaxWaitingCallsPerPeer;
// Calls answered in one turn of the window's loop, so that the page's calls and drawing
// come between: the full layout of the largest menu takes some milliseconds.
constexpr int kCallsPerTurn = 4;
// Clicks handed on to the page follow each other at least this far apart, the rest
// waiting, each still once: a player clicks a few times a second, while a flood handed on
// turn after turn would keep the page busy with its events.
constexpr gint64 kClickSpacingUs = 25000;
// Distinct item ids one call may name: each item of the largest menu and the root once. A
// repeated id counts once and is answered once.
constexpr std::size_t kMaxIdsPerCall = kMaxMenuItems + 1;
// Levels of items in one layout reply, the parent asked for included. D-Bus refuses a
// message nesting more than 64 containers and drops its sender; each level nests three
// (a layout in a variant in an array of children), so 21 levels fit. Deeper children are
// left out; the host asks for them from their parent.
constexpr gint32 kMaxLayoutLevels = 20;
// The largest reply sent: D-Bus drops the sender of a message over 128 MiB. A menu of the
// largest size with its pictures stays far below.
constexpr std::size_t kMaxReplyBytes = 32u << 20;
// Menu pictures travel at most this wide and high: a menu shows them at 16 to 32 pixels.
constexpr int kMenuPicturePixels = 64;

constexpr const char* kInterfacesXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel">
      <arg name="label" type="s"/><arg name="guide" type="s"/>
    </signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/><arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/><arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info(const char* name) {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfacesXml, nullptr);
  return g_dbus_node_info_lookup_interface(node, name);
}

std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// The pixmaps of the protocol: ARGB, 32 bits in network byte order, per pixel.
GVariant* pixmaps_of(const std::shared_ptr<const Image>& image) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  if (image && image->fills_its_size()) {
    std::vector<guint8> argb(image->rgba.size());
    for (std::size_t at = 0; at < argb.size(); at += 4) {
      argb[at] = image->rgba[at + 3];
      argb[at + 1] = image->rgba[at];
      argb[at + 2] = image->rgba[at + 1];
      argb[at + 3] = image->rgba[at + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint>(image->width),
                          static_cast<gint>(image->height), bytes);
  }
  return g_variant_builder_end(&pixmaps);
}

// A menu item's picture as the menu protocol carries it: PNG bytes; empty when it cannot
// be made.
std::string png_of(const Image& image) {
  if (!image.fills_its_size()) return {};
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  std::uint32_t longest = std::max(image.width, image.height);
  if (pixbuf != nullptr && longest > static_cast<std::uint32_t>(kMenuPicturePixels)) {
    auto side = [&](std::uint32_t length) {
      return std::max(1, static_cast<int>(std::uint64_t{length} * kMenuPicturePixels / longest));
    };
    GdkPixbuf* smaller =
        gdk_pixbuf_scale_simple(pixbuf, side(image.width), side(image.height), GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    pixbuf = smaller;
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  std::string png;
  if (pixbuf != nullptr &&
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
    png.assign(buffer, size);
  }
  g_free(buffer);
  if (pixbuf != nullptr) g_object_unref(pixbuf);
  return png;
}

// The menu protocol reads "_" as the mark of a mnemonic.
std::string menu_label(const std::string& text) {
  std::string label;
  for (char c : text) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

// One item of the menu as the menu protocol numbers them: 0 is the root.
struct MenuEntry {
  const MenuView* view = nullptr;  // none for the root
  std::vector<gint32> children;
  std::shared_ptr<const std::string> png;  // the item's picture, shared by its places
};

class StatusNotifierIcon;

// The calls of the bus on their way to the window's thread. The bus's own thread puts them
// here (or refuses them when too many of their peer's wait); the window's thread answers
// them while the icon lives, each peer's in turn. Clicks on the icon and on its menu's
// items are replied to at once on the bus's thread and reach the window's thread
// coalesced: one pending click per button (at its last point), one per item, however many
// the bus brings meanwhile.
struct Inbox : std::enable_shared_from_this<Inbox> {
  std::mutex mutex;
  std::map<std::string, std::deque<GDBusMessage*>> waiting;  // by peer, each held
  std::size_t waiting_calls = 0;
  std::string last_served;  // the peer whose call was answered last
  std::map<TrayButton, std::pair<gint32, gint32>> clicks;
  std::set<gint32> item_clicks;  // numbers of the menu's items, at most the largest menu's
  bool draining = false;
  gint64 last_click_us = 0;  // when the window's thread last handed a click on
  GMainContext* window_context = nullptr;
  // On the window's thread only; none once the icon is gone.
  StatusNotifierIcon* icon = nullptr;

  void drop_waiting() {
    for (auto& [peer, calls] : waiting) {
      for (GDBusMessage* message : calls) g_object_unref(message);
    }
    waiting.clear();
    waiting_calls = 0;
    clicks.clear();
    item_clicks.clear();
  }
  // The next peer's first call, in turn; none when nothing waits. Under the lock.
  GDBusMessage* next_call() {
    if (waiting.empty()) return nullptr;
    auto peer = waiting.upper_bound(last_served);
    if (peer == waiting.end()) peer = waiting.begin();
    GDBusMessage* message = peer->second.front();
    peer->second.pop_front();
    --waiting_calls;
    last_served = peer->first;
    if (peer->second.empty()) waiting.erase(peer);
    return message;
  }

  ~Inbox() {
    drop_waiting();
    if (window_context != nullptr) g_main_context_unref(window_context);
  }
};

// What a call is answered with: a reply's body (may be none), or an error.
struct CallAnswer {
  GVariant* body = nullptr;
  const char* error = nullptr;
  std::string text;
  std::vector<std::string> chosen;  // items chosen, reported once the reply is sent

  static CallAnswer refused(const char* error, std::string text) {
    CallAnswer answer;
    answer.error = error;
    answer.text = std::move(text);
    return answer;
  }
  static CallAnswer invalid(std::string text) {
    return refused("org.freedesktop.DBus.Error.InvalidArgs", std::move(text));
  }
};

// The D-Bus signature of a method's arguments in one direction.
std::string signature_of(GDBusArgInfo** args) {
  std::string signature;
  for (GDBusArgInfo** arg = args; arg != nullptr && *arg != nullptr; ++arg) {
    signature += (*arg)->signature;
  }
  return signature;
}

class StatusNotifierIcon : public DesktopTrayIcon {
 public:
  StatusNotifierIcon(std::string id, std::string app_icon_name, std::string app_name,
                     TrayCallbacks callbacks)
      : id_(std::move(id)),
        app_icon_name_(std::move(app_icon_name)),
        app_name_(std::move(app_name)),
        callbacks_(std::move(callbacks)) {}

  ~StatusNotifierIcon() override {
    {
      std::lock_guard lock(inbox_->mutex);
      inbox_->icon = nullptr;
      inbox_->drop_waiting();
    }
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (bus_ == nullptr) return;
    if (filter_ != 0) g_dbus_connection_remove_filter(bus_, filter_);
    // The bus drops the connection's name with it, and the tray host the icon.
    g_dbus_connection_close(bus_, nullptr, nullptr, nullptr);
    g_object_unref(bus_);
  }

  Status start(const std::string& bus_name, const TrayLook& look) {
    look_ = look;
    build_menu();
    inbox_->icon = this;
    inbox_->window_context = g_main_context_ref_thread_default();
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) return Error("no session bus: " + error_text(error));
    // The filter is in before the icon has a name that a host would call.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus_ == nullptr) return Error("the session bus does not answer: " + error_text(error));
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    filter_ = g_dbus_connection_add_filter(
        bus_, on_message, new std::shared_ptr<Inbox>(inbox_),
        [](gpointer held) { delete static_cast<std::shared_ptr<Inbox>*>(held); });

    // DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 is DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) return Error("cannot name the icon on the bus: " + error_text(error));
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    if (outcome != 1) return Error("the bus name " + bus_name + " is taken");
    bus_name_ = bus_name;

    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            on_watcher_appeared, nullptr, this, nullptr);
    return ok_status();
  }
  void show(const TrayLook& look) override {
    TrayLook before = std::move(look_);
    look_ = look;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    bool any_changed = false;
    auto changed_property = [&](const char* name) {
      g_variant_builder_add(&changed, "{sv}", name, item_property(name));
      any_changed = true;
    };
    if (before.title != look_.title) {
      changed_property("Title");
      changed_property("XAyatanaLabel");
      emit(kItemPath, kItemInterface, "NewTitle", nullptr);
      emit(kItemPath, kItemInterface, "XAyatanaNewLabel",
           g_variant_new("(ss)", look_.title.value_or("").c_str(), ""));
    }
    if (before.icon != look_.icon) {
      changed_property("IconName");
      changed_property("IconPixmap");
      emit(kItemPath, kItemInterface, "NewIcon", nullptr);
    }
    if (before.tooltip != look_.tooltip) {
      changed_property("ToolTip");
      emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
    }
    if (before.visible != look_.visible) {
      changed_property("Status");
      emit(kItemPath, kItemInterface, "NewStatus", g_variant_new("(s)", status()));
    }
    if (before.menu_on_left_click != look_.menu_on_left_click ||
        before.menu.has_value() != look_.menu.has_value()) {
      changed_property("ItemIsMenu");
    }
    if (any_changed) {
      GVariantBuilder invalidated;
      g_variant_builder_init(&invalidated, G_VARIANT_TYPE("as"));
      emit(kItemPath, kPropertiesInterface, "PropertiesChanged",
           g_variant_new("(sa{sv}as)", kItemInterface, &changed, &invalidated));
    } else {
      g_variant_builder_clear(&changed);
    }
    // An unchanged menu keeps its entries (they point into it); a changed one is numbered
    // anew as a whole, and the host asks for the new layout.
    if (before.menu == look_.menu) {
      look_.menu = std::move(before.menu);
      return;
    }
    build_menu();
    emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", ++menu_revision_, 0));
  }

 private:
 private:
  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
    auto* icon = static_cast<StatusNotifierIcon*>(self);
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", icon->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // On the bus's own thread: a click on the icon (a button and a point) or on a menu item
  // (its number), taken in as the window's thread would answer it; false for another call.
  static bool take_click(GDBusConnection* bus, GDBusMessage* message, Inbox& inbox) {
    std::string_view path = g_dbus_message_get_path(message);
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const char* given = g_dbus_message_get_signature(message);
    std::string_view signature = given != nullptr ? given : "";
    bool item = path == kItemPath, menu = path == kMenuPath;
    const char* own = item ? kItemInterface : kMenuInterface;
    if ((!item && !menu) || member == nullptr ||
        (interface != nullptr && std::strcmp(interface, own) != 0)) {
      return false;
    }
    std::string_view name = member;
    GVariant* parameters = g_dbus_message_get_body(message);
    std::unique_lock lock(inbox.mutex, std::defer_lock);
    if (item && signature == "ii" &&
        (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu")) {
      TrayButton button = name == "Activate"            ? TrayButton::Left
                          : name == "SecondaryActivate" ? TrayButton::Middle
                                                        : TrayButton::Right;
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      lock.lock();
      inbox.clicks[button] = {x, y};
    } else if (menu && name == "Event" && signature == "isvu") {
      gint32 number = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &number, &event, nullptr, nullptr);
      lock.lock();
      // Only a click chooses an item; no item has a number past the largest menu's.
      if (std::string_view(event) == "clicked" && number > 0 &&
          static_cast<std::uint64_t>(number) <= kMaxMenuItems) {
        inbox.item_clicks.insert(number);
      }
    } else {
      return false;
    }
    bool start_drain = !std::exchange(inbox.draining, true);
    lock.unlock();
    if ((g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0) {
      GDBusMessage* reply = g_dbus_message_new_method_reply(message);
      g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(reply);
    }
    if (start_drain) start_draining(inbox);
    return true;
  }

  static void start_draining(Inbox& inbox, guint delay_ms = 0) {
    GSource* source = delay_ms == 0 ? g_idle_source_new() : g_timeout_source_new(delay_ms);
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, new std::shared_ptr<Inbox>(inbox.shared_from_this()),
                          [](gpointer data) { delete static_cast<std::shared_ptr<Inbox>*>(data); });
    g_source_attach(source, inbox.window_context);
    g_source_unref(source);
  }

  // On the bus's own thread, for every message that comes in.
  static GDBusMessage* on_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
                                  gpointer held) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return message;
    }
    // The bus's thread answers these itself.
    const char* interface = g_dbus_message_get_interface(message);
    if (interface != nullptr && std::strcmp(interface, kPeerInterface) == 0) return message;
    const std::shared_ptr<Inbox>& inbox = *static_cast<std::shared_ptr<Inbox>*>(held);
    if (take_click(bus, message, *inbox)) {
      g_object_unref(message);
      return nullptr;
    }
    const char* sender = g_dbus_message_get_sender(message);
    std::string peer = sender != nullptr ? sender : "";
    std::unique_lock lock(inbox->mutex);
    auto queued = inbox->waiting.find(peer);
    if ((queued != inbox->waiting.end() && queued->second.size() >= kMaxWaitingCallsPerPeer) ||
        inbox->waiting_calls >= kMaxWaitingCalls) {
      lock.unlock();
      send_error(bus, message, kLimitsExceeded, "too many calls wait for the launcher");
      g_object_unref(message);
      return nullptr;
    }
    inbox->waiting[peer].push_back(message);
    ++inbox->waiting_calls;
    bool start_drain = !std::exchange(inbox->draining, true);
    lock.unlock();
    if (start_drain) start_draining(*inbox);
    return nullptr;
  }

  // On the window's thread: a click, when the last was long enough ago, and a few waiting
  // calls per turn of its loop.
  static gboolean drain(gpointer held) {
    const std::shared_ptr<Inbox>& inbox = *static_cast<std::shared_ptr<Inbox>*>(held);
    std::optional<std::pair<TrayButton, std::pair<gint32, gint32>>> click;
    std::optional<gint32> item;
    gint64 now = g_get_monotonic_time();
    {
      std::lock_guard lock(inbox->mutex);
      if (inbox->icon != nullptr && now - inbox->last_click_us >= kClickSpacingUs) {
        if (!inbox->clicks.empty()) {
          click = *inbox->clicks.begin();
          inbox->clicks.erase(inbox->clicks.begin());
        } else if (!inbox->item_clicks.empty()) {
          item = *inbox->item_clicks.begin();
          inbox->item_clicks.erase(inbox->item_clicks.begin());
        }
        if (click || item) inbox->last_click_us = now;
      }
    }
    if (click) inbox->icon->hand_on_click(click->first, click->second);
    if (item) inbox->icon->hand_on_item_click(*item);
    for (int turn = 0; turn < kCallsPerTurn; ++turn) {
      GDBusMessage* message = nullptr;
      {
        std::lock_guard lock(inbox->mutex);
        if (inbox->icon != nullptr) message = inbox->next_call();
        if (message == nullptr) break;
      }
      inbox->icon->answer(message);
      g_object_unref(message);
    }
    std::lock_guard lock(inbox->mutex);
    bool clicks_wait = !inbox->clicks.empty() || !inbox->item_clicks.empty();
    if (inbox->icon == nullptr || (inbox->waiting.empty() && !clicks_wait)) {
      inbox->draining = false;
      return G_SOURCE_REMOVE;
    }
    if (!inbox->waiting.empty()) return G_SOURCE_CONTINUE;
    // Only clicks wait: the loop sleeps until the next may go.
    gint64 left_us = inbox->last_click_us + kClickSpacingUs - g_get_monotonic_time();
    start_draining(*inbox, static_cast<guint>(std::max<gint64>(1, (left_us + 999) / 1000)));
    return G_SOURCE_REMOVE;
  }

  static void send_error(GDBusConnection* bus, GDBusMessage* call, const char* name,
                         const std::string& text) {
    if ((g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) != 0) return;
    GDBusMessage* reply = g_dbus_message_new_method_error_literal(call, name, text.c_str());
    g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
  }

  void answer(GDBusMessage* call) {
    CallAnswer answer;
    // Nothing may throw back into the loop's C code.
    try {
      answer = answer_call(call);
    } catch (...) {
      answer = CallAnswer::refused("org.freedesktop.DBus.Error.NoMemory", "out of memory");
    }
    if (answer.body != nullptr) g_variant_ref_sink(answer.body);
    if (answer.body != nullptr && g_variant_get_size(answer.body) > kMaxReplyBytes) {
      g_variant_unref(answer.body);
      answer = CallAnswer::refused(kLimitsExceeded, "the reply would be too large for the bus");
    }
    if (answer.error != nullptr) {
      send_error(bus_, call, answer.error, answer.text);
    } else if ((g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0) {
      GDBusMessage* reply = g_dbus_message_new_method_reply(call);
      if (answer.body != nullptr) g_dbus_message_set_body(reply, answer.body);
      g_dbus_connection_send_message(bus_, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(reply);
    }
    if (answer.body != nullptr) g_variant_unref(answer.body);
    ++work_tally().bus_calls_answered;
    // Last, and with callbacks of their own: a choice may take the icon away.
    TrayCallbacks callbacks = callbacks_;
    try {
      if (callbacks.chosen) {
        for (const std::string& id : answer.chosen) callbacks.chosen(id);
      }
    } catch (...) {
    }
  }

  // Clicks taken in by the bus's thread, handed on to the page; each may take the icon away.
  void hand_on_click(TrayButton button, std::pair<gint32, gint32> at) {
    ++work_tally().tray_clicks_handed_on;
    TrayCallbacks callbacks = callbacks_;
    try {
      if (callbacks.clicked) callbacks.clicked(button, at.first, at.second);
    } catch (...) {
    }
  }
  void hand_on_item_click(gint32 number) {
    std::optional<std::string> id = chosen_by(number, "clicked");
    if (!id) return;
    ++work_tally().tray_menu_events_handed_on;
    TrayCallbacks callbacks = callbacks_;
    try {
      if (callbacks.chosen) callbacks.chosen(*id);
    } catch (...) {
    }
  }
  CallAnswer answer_call(GDBusMessage* call) {
    std::string_view path = g_dbus_message_get_path(call);
    const char* interface_name = g_dbus_message_get_interface(call);
    std::string_view interface = interface_name != nullptr ? interface_name : "";
    std::string_view member = g_dbus_message_get_member(call);
    const char* given = g_dbus_message_get_signature(call);
    std::string_view signature = given != nullptr ? given : "";
    GVariant* parameters = g_dbus_message_get_body(call);
    bool item = path == kItemPath, menu = path == kMenuPath;
    auto unknown_method = [&] {
      return CallAnswer::refused("org.freedesktop.DBus.Error.UnknownMethod",
                                 "no method " + std::string(member) + " with signature \"" +
                                     std::string(signature) + "\" here");
    };

    if (interface == kIntrospectableInterface) {
      if (member != "Introspect" || !signature.empty()) return unknown_method();
      GString* xml = g_string_new(
          "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
          "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n");
      if (item || menu) {
        g_dbus_interface_info_generate_xml(interface_info(item ? kItemInterface : kMenuInterface),
                                           2, xml);
      } else if (path == "/") {
        g_string_append(xml, "  <node name=\"StatusNotifierItem\"/>\n  <node name=\"MenuBar\"/>\n");
      }
      g_string_append(xml, "</node>\n");
      CallAnswer answer;
      answer.body = g_variant_new("(s)", xml->str);
      g_string_free(xml, TRUE);
      return answer;
    }
    if (!item && !menu) {
      return CallAnswer::refused("org.freedesktop.DBus.Error.UnknownObject",
                                 "no object at " + std::string(path));
    }
    const char* own = item ? kItemInterface : kMenuInterface;
    if (interface == kPropertiesInterface)
      return answer_properties(own, member, signature, parameters);
    if (!interface.empty() && interface != own) {
      return CallAnswer::refused("org.freedesktop.DBus.Error.UnknownInterface",
                                 "no interface " + std::string(interface) + " here");
    }
    GDBusMethodInfo* method =
        g_dbus_interface_info_lookup_method(interface_info(own), std::string(member).c_str());
    if (method == nullptr || signature_of(method->in_args) != signature) return unknown_method();
    if (item) return answer_item_call(member, parameters);
    return answer_menu_call(member, parameters);
  }

  CallAnswer answer_properties(const char* own, std::string_view member, std::string_view signature,
                               GVariant* parameters) {
    bool is_item = std::strcmp(own, kItemInterface) == 0;
    auto value_of = [&](const char* name) {
      return is_item ? item_property(name) : menu_property(name);
    };
    CallAnswer answer;
    const gchar* interface = nullptr;
    const gchar* name = nullptr;
    if (member == "Get" && signature == "ss") {
      g_variant_get(parameters, "(&s&s)", &interface, &name);
      if (std::strcmp(interface, own) != 0 ||
          g_dbus_interface_info_lookup_property(interface_info(own), name) == nullptr) {
        return CallAnswer::invalid(std::string("no property ") + name);
      }
      answer.body = g_variant_new("(v)", value_of(name));
    } else if (member == "GetAll" && signature == "s") {
      g_variant_get(parameters, "(&s)", &interface);
      GVariantBuilder all;
      g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
      if (std::strcmp(interface, own) == 0) {
        for (GDBusPropertyInfo** property = interface_info(own)->properties; *property != nullptr;
             ++property) {
          g_variant_builder_add(&all, "{sv}", (*property)->name, value_of((*property)->name));
        }
      }
      answer.body = g_variant_new("(a{sv})", &all);
    } else if (member == "Set" && signature == "ssv") {
      return CallAnswer::refused("org.freedesktop.DBus.Error.PropertyReadOnly",
                                 "the icon's properties are read-only");
    } else {
      return CallAnswer::refused("org.freedesktop.DBus.Error.UnknownMethod",
                                 "no method " + std::string(member) + " here");
    }
    return answer;
  }

  // Clicks never come here (`take_click`); Scroll does nothing.
  CallAnswer answer_item_call(std::string_view, GVariant*) { return CallAnswer(); }
  const char* status() const { return look_.visible ? "Active" : "Passive"; }

  GVariant* item_property(std::string_view name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(id_.c_str());
    if (name == "Title") return g_variant_new_string(look_.title.value_or(app_name_).c_str());
    if (name == "Status") return g_variant_new_string(status());
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    if (name == "ItemIsMenu") {
      return g_variant_new_boolean(look_.menu.has_value() && look_.menu_on_left_click);
    }
    if (name == "IconName") {
      return g_variant_new_string(look_.icon ? "" : app_icon_name_.c_str());
    }
    if (name == "IconPixmap") return pixmaps_of(look_.icon);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps_of(nullptr);
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_of(nullptr),
                           look_.tooltip.value_or("").c_str(), "");
    }
    if (name == "XAyatanaLabel") return g_variant_new_string(look_.title.value_or("").c_str());
    return g_variant_new_string("");  // the other names and paths of pictures
  }

  void build_menu() {
    entries_.assign(1, MenuEntry{});
    pictures_.clear();
    if (look_.menu) add_entries(0, look_.menu->items);
    pictures_.clear();
  }

  // The menu's items are bounded when it is made; an item shown in several places is
  // numbered in each, its picture made once.
  void add_entries(std::size_t parent, const std::vector<MenuView>& items) {
    for (const MenuView& item : items) {
      if (item.predefined && !shown_on_this_system(*item.predefined)) continue;
      auto number = static_cast<gint32>(entries_.size());
      std::shared_ptr<const std::string> png;
      if (item.icon) {
        auto& made = pictures_[item.icon.get()];
        if (!made) made = std::make_shared<const std::string>(png_of(*item.icon));
        png = made;
      }
      entries_.push_back(MenuEntry{&item, {}, std::move(png)});
      entries_[parent].children.push_back(number);
      if (item.kind == MenuKind::Submenu) add_entries(static_cast<std::size_t>(number), item.items);
    }
  }

  const MenuEntry* entry(gint32 number) const {
    return number >= 0 && static_cast<std::size_t>(number) < entries_.size()
               ? &entries_[static_cast<std::size_t>(number)]
               : nullptr;
  }

  // Bytes a reply may still take; false once they ran out (the reply is then refused).
  struct Budget {
    std::size_t left = kMaxReplyBytes;
    bool spend(std::size_t bytes) {
      left = bytes > left ? 0 : left - bytes;
      return left > 0;
    }
  };

  // The entry's properties, those named in `wanted` only unless it is empty.
  static GVariant* entry_properties(const MenuEntry& entry, const std::set<std::string>& wanted,
                                    Budget& budget) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* name, GVariant* value) {
      if (wanted.empty() || wanted.contains(name)) {
        g_variant_builder_add(&properties, "{sv}", name, value);
      } else {
        g_variant_unref(g_variant_ref_sink(value));
      }
    };
    const MenuView* view = entry.view;
    budget.spend(64);
    if (view == nullptr || view->kind == MenuKind::Submenu) {
      add("children-display", g_variant_new_string("submenu"));
    }
    if (view != nullptr && view->predefined == PredefinedItem::Separator) {
      add("type", g_variant_new_string("separator"));
    } else if (view != nullptr) {
      if (budget.spend(view->text.size() * 2)) {
        add("label", g_variant_new_string(menu_label(view->text).c_str()));
      }
      add("enabled", g_variant_new_boolean(view->enabled));
      if (view->kind == MenuKind::Check) {
        add("toggle-type", g_variant_new_string("checkmark"));
        add("toggle-state", g_variant_new_int32(view->checked ? 1 : 0));
      }
      bool picture_wanted = wanted.empty() || wanted.contains("icon-data");
      if (entry.png && !entry.png->empty() && picture_wanted && budget.spend(entry.png->size())) {
        add("icon-data", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, entry.png->data(),
                                                   entry.png->size(), 1));
      }
    }
    return g_variant_builder_end(&properties);
  }

  // The layout from `number` down, `levels` levels of items deep in all (the entry itself
  // one of them).
  GVariant* layout(gint32 number, gint32 levels, const std::set<std::string>& wanted,
                   Budget& budget) const {
    const MenuEntry& at = *entry(number);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (levels > 1) {
      for (gint32 child : at.children) {
        if (budget.left == 0) break;
        g_variant_builder_add(&children, "v", layout(child, levels - 1, wanted, budget));
      }
    }
    return g_variant_new("(i@a{sv}av)", number, entry_properties(at, wanted, budget), &children);
  }

  static std::set<std::string> names_of(GVariant* names) {
    std::set<std::string> all;
    GVariantIter iter;
    g_variant_iter_init(&iter, names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) all.insert(name);
    return all;
  }

  // The distinct ids of `numbers`, in their first order; none when there are more than
  // `kMaxIdsPerCall` of them.
  static std::optional<std::vector<gint32>> distinct_ids(GVariant* numbers) {
    gsize count = 0;
    const auto* listed =
        static_cast<const gint32*>(g_variant_get_fixed_array(numbers, &count, sizeof(gint32)));
    std::vector<gint32> ids;
    std::unordered_set<gint32> seen;
    for (gsize i = 0; i < count; ++i) {
      if (!seen.insert(listed[i]).second) continue;
      if (ids.size() == kMaxIdsPerCall) return std::nullopt;
      ids.push_back(listed[i]);
    }
    return ids;
  }

  static CallAnswer too_many_ids() {
    return CallAnswer::refused(
        kLimitsExceeded,
        "a call may name at most " + std::to_string(kMaxIdsPerCall) + " distinct menu items");
  }

  // The item chosen by an event; none when the event chose nothing.
  std::optional<std::string> chosen_by(gint32 number, std::string_view event) const {
    const MenuEntry* at = entry(number);
    if (at == nullptr || at->view == nullptr || event != "clicked") return std::nullopt;
    if (at->view->kind == MenuKind::Submenu || !at->view->enabled) return std::nullopt;
    return at->view->id;
  }

  CallAnswer answer_menu_call(std::string_view name, GVariant* parameters) {
    CallAnswer answer;
    Budget budget;
    auto out_of_budget = [] {
      return CallAnswer::refused(kLimitsExceeded, "the reply would be too large for the bus");
    };
    if (name == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
      std::set<std::string> wanted = names_of(names);
      g_variant_unref(names);
      if (entry(parent) == nullptr) return CallAnswer::invalid("no such menu item");
      // The parent and `depth` levels below it (all for -1), as many as the bus carries.
      gint32 levels = depth < 0 || depth >= kMaxLayoutLevels ? kMaxLayoutLevels : depth + 1;
      GVariant* tree = layout(parent, levels, wanted, budget);
      if (budget.left == 0) {
        g_variant_unref(g_variant_ref_sink(tree));
        return out_of_budget();
      }
      answer.body = g_variant_new("(u@(ia{sv}av))", menu_revision_, tree);
    } else if (name == "GetGroupProperties") {
      GVariant *numbers = nullptr, *names = nullptr;
      g_variant_get(parameters, "(@ai@as)", &numbers, &names);
      std::set<std::string> wanted = names_of(names);
      std::optional<std::vector<gint32>> ids = distinct_ids(numbers);
      g_variant_unref(numbers);
      g_variant_unref(names);
      if (!ids) return too_many_ids();
      GVariantBuilder found;
      g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
      for (gint32 id : *ids) {
        if (const MenuEntry* at = entry(id)) {
          g_variant_builder_add(&found, "(i@a{sv})", id, entry_properties(*at, wanted, budget));
        }
        if (budget.left == 0) {
          g_variant_builder_clear(&found);
          return out_of_budget();
        }
      }
      answer.body = g_variant_new("(a(ia{sv}))", &found);
    } else if (name == "GetProperty") {
      gint32 number = 0;
      const gchar* property = nullptr;
      g_variant_get(parameters, "(i&s)", &number, &property);
      const MenuEntry* at = entry(number);
      GVariant* all = at != nullptr ? entry_properties(*at, {property}, budget) : nullptr;
      GVariant* value = all != nullptr ? g_variant_lookup_value(all, property, nullptr) : nullptr;
      if (all != nullptr) g_variant_unref(g_variant_ref_sink(all));
      if (value == nullptr) return CallAnswer::invalid("no such menu item property");
      answer.body = g_variant_new("(v)", value);
      g_variant_unref(value);
    } else if (name == "Event") {
      gint32 number = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &number, &event, nullptr, nullptr);
      if (std::optional<std::string> chosen = chosen_by(number, event)) {
        answer.chosen.push_back(*chosen);
      }
    } else if (name == "EventGroup") {
      GVariantIter events;
      GVariantBuilder unknown;
      g_variant_builder_init(&unknown, G_VARIANT_TYPE("ai"));
      // Each item once, however often the call names it.
      std::unordered_set<gint32> seen;
      gint32 number = 0;
      const gchar* event = nullptr;
      GVariant* all = g_variant_get_child_value(parameters, 0);
      g_variant_iter_init(&events, all);
      while (g_variant_iter_next(&events, "(i&svu)", &number, &event, nullptr, nullptr)) {
        if (!seen.insert(number).second) continue;
        if (seen.size() > kMaxIdsPerCall) {
          g_variant_builder_clear(&unknown);
          g_variant_unref(all);
          return too_many_ids();
        }
        if (entry(number) == nullptr) g_variant_builder_add(&unknown, "i", number);
        if (std::optional<std::string> id = chosen_by(number, event)) answer.chosen.push_back(*id);
      }
      g_variant_unref(all);
      answer.body = g_variant_new("(ai)", &unknown);
    } else if (name == "AboutToShow") {
      answer.body = g_variant_new("(b)", FALSE);
    } else if (name == "AboutToShowGroup") {
      GVariant* numbers = g_variant_get_child_value(parameters, 0);
      std::optional<std::vector<gint32>> ids = distinct_ids(numbers);
      g_variant_unref(numbers);
      if (!ids) return too_many_ids();
      GVariantBuilder unknown;
      g_variant_builder_init(&unknown, G_VARIANT_TYPE("ai"));
      for (gint32 id : *ids) {
        if (entry(id) == nullptr) g_variant_builder_add(&unknown, "i", id);
      }
      answer.body = g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&unknown));
    }
    return answer;
  }

  static GVariant* menu_property(std::string_view property) {
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);  // IconThemePath
  }

  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, parameters, nullptr);
  }

  std::string id_;
  std::string app_icon_name_;
  std::string app_name_;
  TrayCallbacks callbacks_;
  TrayLook look_;
  std::vector<MenuEntry> entries_;                                       // point into `look_.menu`
  std::map<const Image*, std::shared_ptr<const std::string>> pictures_;  // while building
  guint32 menu_revision_ = 1;
  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  guint filter_ = 0, watch_ = 0;
};

}  // namespace

Result<std::unique_ptr<DesktopTrayIcon>> StatusNotifierTray::add(const std::string& id,
                                                                 const TrayLook& look,
                                                                 TrayCallbacks callbacks) {
  auto icon =
      std::make_unique<StatusNotifierIcon>(id, app_icon_name_, app_name_, std::move(callbacks));
  std::string bus_name = "org.kde.StatusNotifierItem-" + std::to_string(current_process_id()) +
                         "-" + std::to_string(++icons_made_);
  RETURN_IF_ERROR(icon->start(bus_name, look));
  return std::unique_ptr<DesktopTrayIcon>(std::move(icon));
}

}  // namespace hd::window
