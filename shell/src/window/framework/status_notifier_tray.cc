/*
 * Puts a tray icon on the session bus as two objects, the icon and its menu, which the desktop's
 * tray host reads and calls. add creates the icon and start connects it, registers both objects,
 * claims a name and watches for the watcher; show later swaps the look and signals what changed.
 * Host calls arrive in static callbacks, which answer from look_ and from entries_, the numbered
 * menu built out of it. Nothing is locked: GIO runs the callbacks in the main context of the
 * thread that called start, so show belongs on that thread too.
 */
#include "framework/status_notifier_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <set>
#include <vector>

#include "platform/file_system.h"

namespace hd::window {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// The icon's Menu property gives this path to the host, so the menu must be registered on the same
// connection as the icon.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// GIO checks incoming calls against these signatures before they reach on_item_call or
// on_menu_call, and the g_variant_get formats there depend on it. A type changed here must change
// in the matching format or property branch as well.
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

// The XML is parsed on the first call and the node is kept for good, because the interface
// returned belongs to it. The name must be one of the two in the XML.
GDBusInterfaceInfo* interface_info(const char* name) {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfacesXml, nullptr);
  return g_dbus_node_info_lookup_interface(node, name);
}

// Takes the error over and frees it once the text is copied, so the caller's pointer is dead
// afterwards; start returns straight after each use.
std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// The pixmaps of the protocol: ARGB, 32 bits in network byte order, per pixel.
GVariant* pixmaps_of(const std::shared_ptr<const Image>& image) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // No image, or one whose pixels do not fill its size, gives an empty array of the right type.
  // Past this test the length is a multiple of four, so at + 3 stays inside both buffers.
  if (image && image->fills_its_size()) {
    std::vector<guint8> argb(image->rgba.size());
    for (std::size_t at = 0; at < argb.size(); at += 4) {
      // Alpha moves from last to first: the bytes 10 20 30 255 become 255 10 20 30. Writing single
      // bytes, not 32-bit words, gives network order on any machine.
      argb[at] = image->rgba[at + 3];
      argb[at + 1] = image->rgba[at];
      argb[at + 2] = image->rgba[at + 1];
      argb[at + 3] = image->rgba[at + 2];
    }
    // The variant gets its own copy of the bytes, so argb can go at the end of the block.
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
  // The pixbuf borrows the image's pixels and gets no function to free them, so it must not
  // outlive the image; it is released before returning. Rows are width × 4 bytes with no padding
  // between them.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  std::string png;
  if (pixbuf != nullptr &&
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
    // The length is given because PNG data contains zero bytes, which would cut a plain C string
    // short.
    png.assign(buffer, size);
  }
  g_free(buffer);
  if (pixbuf != nullptr) g_object_unref(pixbuf);
  return png;
}

// The menu protocol reads "_" as the mark of a mnemonic.
std::string menu_label(const std::string& text) {
  // A doubled underscore stands for a plain one: "save_as" goes out as "save__as" and is shown
  // with a single underscore and no mnemonic.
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
  // The numbers of the entries directly below, in menu order. A number is also the index in
  // entries_.
  std::vector<gint32> children;
  std::string png;  // the item's picture
};

// One icon with a bus connection of its own. The object paths are fixed and a connection accepts
// an interface at a path only once, so two icons on a shared connection would collide. GIO holds
// the icon as a raw pointer, so it must stay at one address until the destructor has withdrawn the
// callbacks.
class StatusNotifierIcon : public DesktopTrayIcon {
 public:
  StatusNotifierIcon(std::string id, std::string app_icon_name, std::string app_name,
                     TrayCallbacks callbacks)
      : id_(std::move(id)),
        app_icon_name_(std::move(app_icon_name)),
        app_name_(std::move(app_name)),
        callbacks_(std::move(callbacks)) {}

  // Also cleans up after a start that failed halfway: an id of 0 marks a step that was not
  // reached, and without a connection there is nothing registered. The watch goes first, so the
  // icon is not offered again while it is being taken down.
  ~StatusNotifierIcon() override {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (bus_ == nullptr) return;
    if (item_object_ != 0) g_dbus_connection_unregister_object(bus_, item_object_);
    if (menu_object_ != 0) g_dbus_connection_unregister_object(bus_, menu_object_);
    // The bus drops the connection's name with it, and the tray host the icon.
    g_dbus_connection_close(bus_, nullptr, nullptr, nullptr);
    g_object_unref(bus_);
  }

  // Runs once, before any show, which sends on bus_ without checking it. It blocks while it
  // connects and claims the name. On an error the object keeps what it has acquired so far, and
  // the destructor releases it.
  Status start(const std::string& bus_name, const TrayLook& look) {
    look_ = look;
    build_menu();
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) return Error("no session bus: " + error_text(error));
    // This opens a new connection instead of the process's shared one. The message bus flag makes
    // GIO introduce itself to the bus, which has to happen before a name can be claimed.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus_ == nullptr) return Error("the session bus does not answer: " + error_text(error));

    static const GDBusInterfaceVTable item_calls = {on_item_call, on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_calls = {on_menu_call, on_menu_property, nullptr, {}};
    // Both objects are in place before the name is claimed and before the watcher hears of it, so
    // a host that reacts at once finds something to read. The null in each table is the setter,
    // which read-only properties do not need.
    item_object_ = g_dbus_connection_register_object(
        bus_, kItemPath, interface_info(kItemInterface), &item_calls, this, nullptr, &error);
    if (item_object_ == 0) return Error("cannot offer the icon: " + error_text(error));
    menu_object_ = g_dbus_connection_register_object(
        bus_, kMenuPath, interface_info(kMenuInterface), &menu_calls, this, nullptr, &error);
    if (menu_object_ == 0) return Error("cannot offer the icon's menu: " + error_text(error));

    // DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 is DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) return Error("cannot name the icon on the bus: " + error_text(error));
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    // The host is told to find the icon by this name, so an icon that does not own it would be
    // unreachable.
    if (outcome != 1) return Error("the bus name " + bus_name + " is taken");
    bus_name_ = bus_name;

    // bus_name_ is set above because the handler sends it. The handler runs from the main loop
    // once the watcher is there, and again when the watcher returns after a restart, so an icon
    // that starts before the tray host still gets registered.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            on_watcher_appeared, nullptr, this, nullptr);
    return ok_status();
  }

  void show(const TrayLook& look) override {
    // The old look is kept until the end, both to compare with and because entries_ points into
    // its menu until build_menu runs below.
    TrayLook before = std::move(look_);
    look_ = look;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    bool any_changed = false;
    // item_property reads look_, which is already the new look, so the signal carries new values.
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
    // The pointers are compared, not the pixels: another image object counts as a change even when
    // it looks the same.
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
    // Changes go out in two forms: the protocol's own New signals above, and the standard
    // PropertiesChanged with the values, for listeners that cache properties. g_variant_new uses
    // up both builders, whereas an unused one has to be cleared by hand.
    if (any_changed) {
      GVariantBuilder invalidated;
      g_variant_builder_init(&invalidated, G_VARIANT_TYPE("as"));
      emit(kItemPath, kPropertiesInterface, "PropertiesChanged",
           g_variant_new("(sa{sv}as)", kItemInterface, &changed, &invalidated));
    } else {
      g_variant_builder_clear(&changed);
    }
    // Menus change as a whole: the host asks for the new layout.
    build_menu();
    // Sent also when the menu has just been removed, so that the host drops the old items. The
    // revision goes up first, so the signal and the next GetLayout agree. The 0 is the root,
    // meaning the whole layout is to be read again.
    if (before.menu || look_.menu) {
      emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", ++menu_revision_, 0));
    }
  }

 private:
  // The reply is not looked at: if the watcher refuses, the next attempt comes when the watcher
  // appears again.
  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
    auto* icon = static_cast<StatusNotifierIcon*>(self);
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", icon->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self) {
    auto* icon = static_cast<StatusNotifierIcon*>(self);
    // Answered before the callback runs, so the host does not wait for the work a click starts.
    // Scroll gets its empty answer too and then stops at the button test.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::string_view name = method;
    std::optional<TrayButton> button;
    if (name == "Activate") button = TrayButton::Left;
    if (name == "SecondaryActivate") button = TrayButton::Middle;
    if (name == "ContextMenu") button = TrayButton::Right;
    if (!button || !icon->callbacks_.clicked) return;
    gint32 x = 0, y = 0;
    // The three methods that set a button each take two integers. Scroll takes an integer and a
    // string, which would not fit this format.
    g_variant_get(parameters, "(ii)", &x, &y);
    // Nothing may throw back into the bus's C code.
    try {
      icon->callbacks_.clicked(*button, x, y);
    } catch (...) {
    }
  }

  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError** error, gpointer self) {
    try {
      return static_cast<StatusNotifierIcon*>(self)->item_property(name);
    } catch (...) {
      // GIO expects either a value or null with the error set, so an exception is turned into the
      // latter.
      g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_MEMORY, "out of memory");
      return nullptr;
    }
  }

  const char* status() const { return look_.visible ? "Active" : "Passive"; }

  // Answers the host's reads and also fills the change signal in show, so both give the same
  // values. A new property whose type is not a string needs a branch of its own, because the last
  // line answers with an empty string.
  GVariant* item_property(std::string_view name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(id_.c_str());
    // Without a title the application's name stands in here, but XAyatanaLabel below stays empty,
    // so the name is not offered as a label.
    if (name == "Title") return g_variant_new_string(look_.title.value_or(app_name_).c_str());
    if (name == "Status") return g_variant_new_string(status());
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    if (name == "ItemIsMenu") {
      // The setting counts only while there is a menu, so the host is not told to treat an icon
      // without one as a menu.
      return g_variant_new_boolean(look_.menu.has_value() && look_.menu_on_left_click);
    }
    if (name == "IconName") {
      // An image in the look blanks the name, leaving the pixmap as the picture to draw. Without
      // one the name is given and the pixmap array is empty.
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

  // Entry 0, the root, exists even without a menu, so a host asking for the layout of 0 gets an
  // empty one. This has to run after each change of look_, since the entries point into its menu.
  void build_menu() {
    entries_.assign(1, MenuEntry{});
    if (look_.menu) add_entries(0, look_.menu->items);
  }

  // Numbers the items depth first. With Open, a submenu Recent holding A and B, and Quit, they get
  // 1, 2, 3, 4 and 5, and the root's children are 1, 2 and 5. An item not shown on this system
  // takes no number.
  void add_entries(std::size_t parent, const std::vector<MenuView>& items) {
    for (const MenuView& item : items) {
      if (item.predefined && !shown_on_this_system(*item.predefined)) continue;
      auto number = static_cast<gint32>(entries_.size());
      entries_.push_back(MenuEntry{&item, {}, item.icon ? png_of(*item.icon) : std::string()});
      // The parent is reached by index, not through a reference, because push_back can move the
      // entries in memory.
      entries_[parent].children.push_back(number);
      if (item.kind == MenuKind::Submenu) add_entries(static_cast<std::size_t>(number), item.items);
    }
  }

  // Numbers come from the host, so a negative or too large one has to be expected; it gives null.
  const MenuEntry* entry(gint32 number) const {
    return number >= 0 && static_cast<std::size_t>(number) < entries_.size()
               ? &entries_[static_cast<std::size_t>(number)]
               : nullptr;
  }

  // The entry's properties, those named in `wanted` only unless it is empty.
  static GVariant* entry_properties(const MenuEntry& entry, const std::set<std::string>& wanted) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* name, GVariant* value) {
      if (wanted.empty() || wanted.contains(name)) {
        g_variant_builder_add(&properties, "{sv}", name, value);
      } else {
        // A new variant starts with a floating reference that nobody owns. The builder would have
        // taken it; for a property not asked for, sinking and releasing it frees the value.
        g_variant_unref(g_variant_ref_sink(value));
      }
    };
    const MenuView* view = entry.view;
    // The root has no view but counts as a submenu, and this is the one property it has.
    if (view == nullptr || view->kind == MenuKind::Submenu) {
      add("children-display", g_variant_new_string("submenu"));
    }
    // A separator carries its type alone, without the label and state that other items get.
    if (view != nullptr && view->predefined == PredefinedItem::Separator) {
      add("type", g_variant_new_string("separator"));
    } else if (view != nullptr) {
      add("label", g_variant_new_string(menu_label(view->text).c_str()));
      add("enabled", g_variant_new_boolean(view->enabled));
      if (view->kind == MenuKind::Check) {
        add("toggle-type", g_variant_new_string("checkmark"));
        add("toggle-state", g_variant_new_int32(view->checked ? 1 : 0));
      }
      if (!entry.png.empty()) {
        add("icon-data",
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, entry.png.data(), entry.png.size(), 1));
      }
    }
    return g_variant_builder_end(&properties);
  }

  // The number must exist, as the entry is used unchecked: GetLayout tests the parent, and the
  // child numbers come from add_entries. A depth of 0 leaves the children out, a positive one
  // counts down per level, and a negative one means no limit. From the root, depth 1 gives its
  // direct children, each with an empty list below it.
  GVariant* layout(gint32 number, gint32 depth, const std::set<std::string>& wanted) const {
    const MenuEntry& at = *entry(number);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
      for (gint32 child : at.children) {
        g_variant_builder_add(&children, "v", layout(child, depth > 0 ? depth - 1 : -1, wanted));
      }
    }
    return g_variant_new("(i@a{sv}av)", number, entry_properties(at, wanted), &children);
  }

  // The names are borrowed from the variant and copied into the set, so the caller can release the
  // variant afterwards. An empty list gives an empty set, which entry_properties takes as a wish
  // for all properties.
  static std::set<std::string> names_of(GVariant* names) {
    std::set<std::string> all;
    GVariantIter iter;
    g_variant_iter_init(&iter, names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) all.insert(name);
    return all;
  }

  // The item chosen by an event; none when the event chose nothing.
  std::optional<std::string> chosen_by(gint32 number, std::string_view event) const {
    const MenuEntry* at = entry(number);
    // Hosts also report events such as "hovered", which choose nothing. Neither does a click on
    // the root, on a submenu or on a disabled item.
    if (at == nullptr || at->view == nullptr || event != "clicked") return std::nullopt;
    if (at->view->kind == MenuKind::Submenu || !at->view->enabled) return std::nullopt;
    return at->view->id;
  }

  // Catches here, not in on_menu_call, because the host has been answered by now and the handler
  // there would answer a second time. An exception ends the loop, so ids after it are not
  // reported.
  void report_chosen(const std::vector<std::string>& ids) {
    if (!callbacks_.chosen) return;
    try {
      for (const std::string& id : ids) callbacks_.chosen(id);
    } catch (...) {
    }
  }

  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self) {
    // Nothing may throw back into the bus's C code.
    try {
      static_cast<StatusNotifierIcon*>(self)->answer_menu_call(method, parameters, invocation);
    } catch (...) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                    G_DBUS_ERROR_NO_MEMORY, "out of memory");
    }
  }

  // Each branch must answer the invocation once. Where a choice is reported, the answer goes first
  // and the callback last.
  void answer_menu_call(std::string_view name, GVariant* parameters,
                        GDBusMethodInvocation* invocation) {
    auto refuse = [invocation](const char* why) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                    G_DBUS_ERROR_INVALID_ARGS, why);
    };
    if (name == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
      std::set<std::string> wanted = names_of(names);
      g_variant_unref(names);
      // layout does not check its number, so an unknown parent has to stop here.
      if (entry(parent) == nullptr) return refuse("no such menu item");
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(u@(ia{sv}av))", menu_revision_, layout(parent, depth, wanted)));
    } else if (name == "GetGroupProperties") {
      GVariant *numbers = nullptr, *names = nullptr;
      g_variant_get(parameters, "(@ai@as)", &numbers, &names);
      std::set<std::string> wanted = names_of(names);
      GVariantBuilder found;
      g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
      gsize count = 0;
      const auto* listed =
          static_cast<const gint32*>(g_variant_get_fixed_array(numbers, &count, sizeof(gint32)));
      for (gsize i = 0; i < count; ++i) {
        // An unknown number is left out of the list and does not fail the whole call.
        if (const MenuEntry* at = entry(listed[i])) {
          g_variant_builder_add(&found, "(i@a{sv})", listed[i], entry_properties(*at, wanted));
        }
      }
      // Released only after the loop, because listed points into its memory.
      g_variant_unref(numbers);
      g_variant_unref(names);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
    } else if (name == "GetProperty") {
      gint32 number = 0;
      const gchar* property = nullptr;
      g_variant_get(parameters, "(i&s)", &number, &property);
      const MenuEntry* at = entry(number);
      // Asking for one name gives a dictionary that holds it or is empty. An item without the
      // property is therefore refused just like an unknown item.
      GVariant* all = at != nullptr ? entry_properties(*at, {property}) : nullptr;
      GVariant* value = all != nullptr ? g_variant_lookup_value(all, property, nullptr) : nullptr;
      // The lookup returned a reference of its own, so value stays valid when the dictionary goes.
      if (all != nullptr) g_variant_unref(g_variant_ref_sink(all));
      if (value == nullptr) return refuse("no such menu item property");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (name == "Event") {
      gint32 number = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &number, &event, nullptr, nullptr);
      // The id is copied out before the callback runs, because the callback may lead to show,
      // which replaces the menu and its numbers.
      std::optional<std::string> chosen = chosen_by(number, event);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (chosen) report_chosen({*chosen});
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      GVariantBuilder unknown;
      g_variant_builder_init(&unknown, G_VARIANT_TYPE("ai"));
      std::vector<std::string> chosen;
      gint32 number = 0;
      const gchar* event = nullptr;
      // Choices are gathered first and reported after the loop, so the whole group is read against
      // one numbering. With five items, a click on 1, a click on 99 and a hover on 2 give 99 in
      // the answer and one chosen id.
      while (g_variant_iter_next(events, "(i&svu)", &number, &event, nullptr, nullptr)) {
        if (entry(number) == nullptr) g_variant_builder_add(&unknown, "i", number);
        if (std::optional<std::string> id = chosen_by(number, event)) chosen.push_back(*id);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &unknown));
      report_chosen(chosen);
    } else if (name == "AboutToShow") {
      // Entries are built in full whenever the look changes, so opening a menu does not call for a
      // new layout.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      // Both lists are empty: no updates needed and no unknown ids reported. An array without
      // elements cannot show its type, so it is given explicitly.
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      refuse("no such method");
    }
  }

  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError**, gpointer) {
    std::string_view property = name;
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    // This property is an array of strings in the XML, so it needs an empty array, not the empty
    // string that item_property falls back to.
    return g_variant_new_strv(nullptr, 0);  // IconThemePath
  }

  // Broadcasts, as no destination is given. The message takes over a floating parameters value,
  // and null suits a signal without arguments. A failure to send is not reported.
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, parameters, nullptr);
  }

  std::string id_;
  std::string app_icon_name_;
  std::string app_name_;
  TrayCallbacks callbacks_;
  TrayLook look_;
  std::vector<MenuEntry> entries_;  // point into `look_.menu`
  guint32 menu_revision_ = 1;
  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  guint item_object_ = 0, menu_object_ = 0, watch_ = 0;
};

}  // namespace

Result<std::unique_ptr<DesktopTrayIcon>> StatusNotifierTray::add(const std::string& id,
                                                                 const TrayLook& look,
                                                                 TrayCallbacks callbacks) {
  auto icon =
      std::make_unique<StatusNotifierIcon>(id, app_icon_name_, app_name_, std::move(callbacks));
  // The process id and a running count keep names apart between programs and between icons of one
  // program: the first icon of process 4321 is "org.kde.StatusNotifierItem-4321-1". A failed start
  // uses up its number too.
  std::string bus_name = "org.kde.StatusNotifierItem-" + std::to_string(current_process_id()) +
                         "-" + std::to_string(++icons_made_);
  // Leaving here on an error destroys the icon, and its destructor undoes the steps start had
  // completed.
  RETURN_IF_ERROR(icon->start(bus_name, look));
  return std::unique_ptr<DesktopTrayIcon>(std::move(icon));
}

}  // namespace hd::window
