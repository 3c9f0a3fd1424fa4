// The menus the page builds through the framework's menu module: items of six kinds held
// by resource id, menus and submenus holding items (an item may sit in several), the page
// callback each item reports its clicks to, and the menu shown on window `main`. What the
// window or the tray shows of a menu is a `MenuView` copied from the model. No GTK; on the
// bridge's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/framework/image_resource.h"
#include "bridge/framework/resource_table.h"

namespace hd::window {

enum class MenuKind { Menu, MenuItem, Predefined, Submenu, Check, Icon };

// The framework's ready-made items; those of other systems only are kept but not shown.
enum class PredefinedItem {
  Separator,
  Copy,
  Cut,
  Paste,
  SelectAll,
  Undo,
  Redo,
  Minimize,
  Maximize,
  Fullscreen,
  Hide,
  HideOthers,
  ShowAll,
  CloseWindow,
  Quit,
  About,
  Services,
  BringAllToFront,
};

// False for the ready-made items of other systems' menus (Hide, Services and the like),
// which this system's menus leave out.
bool shown_on_this_system(PredefinedItem item);

std::optional<MenuKind> menu_kind_named(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);

// What an item is, apart from what it holds.
struct MenuItemFacts {
  MenuKind kind = MenuKind::MenuItem;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::optional<PredefinedItem> predefined;
  nlohmann::json about;  // the About item's details, as given
  // Icon items and submenus: the picture shown beside the text (none for a name of
  // another system's own icons).
  std::shared_ptr<const Image> icon;

  bool operator==(const MenuItemFacts&) const = default;
};

// What one menu may show, an item that sits in several places counted in each: shown
// menus are built item by item on the window's thread (and copied for the tray), so a
// menu whose submenus share their items would otherwise double its cost with each level.
// 10,000 items is far more than anyone reads in a menu, and builds in milliseconds.
inline constexpr std::uint64_t kMaxMenuItems = 10000;
// Menus and items one document may hold between them, each menu and submenu counted as
// one: sixteen menus of the largest size, some 5 MB of the window's memory, where a
// launcher holds one or two small ones.
inline constexpr std::uint64_t kMaxPageMenuItems = 16 * (kMaxMenuItems + 1);
// Levels of a menu, the menu itself the first: deeper than anyone opens, and the
// recursion that builds a menu stays shallow.
inline constexpr std::uint32_t kMaxMenuLevels = 32;

// Menus and submenus hold their items in `items`; change them only through `insert_item`
// and `remove_item`, which keep the counts of what each menu shows.
struct MenuNode : Resource, MenuItemFacts {
  std::vector<std::shared_ptr<MenuNode>> items;
  // The menus that hold this item, once per place.
  std::vector<MenuNode*> containers;
  // What the menu shows below itself, each place of an item counted (at most one more than
  // `kMaxMenuItems`), and its levels, itself included (0 for an item that holds none).
  std::uint64_t shown_items = 0;
  std::uint32_t levels = 0;
  // The count of its document's menus and items, which this one is part of while it lives.
  std::shared_ptr<std::uint64_t> held_by;

  MenuNode() = default;
  MenuNode(const MenuNode&) = delete;
  MenuNode& operator=(const MenuNode&) = delete;
  ~MenuNode() override;

  bool holds_items() const { return kind == MenuKind::Menu || kind == MenuKind::Submenu; }
};

// Puts `items` at `position` of `menu` (at most its size), or takes `count` items from
// `position` on out; both count again what `menu` and every menu above it shows, once.
void insert_items(MenuNode& menu, std::size_t position,
                  std::vector<std::shared_ptr<MenuNode>> items);
std::vector<std::shared_ptr<MenuNode>> remove_items(MenuNode& menu, std::size_t position,
                                                    std::size_t count);
// True when `menu` is `item` or sits somewhere inside it.
bool holds(const MenuNode& item, const MenuNode& menu);
// None when `menu` and every menu above it stay within `kMaxMenuItems` and
// `kMaxMenuLevels`; otherwise the refusal's text.
std::optional<std::string> past_menu_bounds(const MenuNode& menu);

// A menu as the window shows it.
struct MenuView : MenuItemFacts {
  std::vector<MenuView> items;

  bool operator==(const MenuView&) const = default;
};

MenuView view_of(const MenuNode& node);

class MenuState {
 public:
  // An id for an item the page gave none: "1", "2", ...
  std::string next_id() { return std::to_string(next_id_++); }

  // Page callbacks by item id.
  std::map<std::string, std::int64_t> channels;
  // The menu shown on window `main`, if any.
  std::shared_ptr<MenuNode> window_menu;

  // A new menu or item of this document, counted while it lives.
  std::shared_ptr<MenuNode> make_node() {
    auto node = std::make_shared<MenuNode>();
    node->held_by = held_;
    ++*held_;
    return node;
  }
  // The refusal's text once the document holds `kMaxPageMenuItems` menus and items.
  std::optional<std::string> past_page_bound() const;

  // A new document: its callbacks go, and so does the menu it put on the window; what the
  // old one still holds is no longer counted as this one's.
  void clear() {
    channels.clear();
    window_menu.reset();
    held_ = std::make_shared<std::uint64_t>(0);
  }

 private:
  std::uint64_t next_id_ = 1;
  std::shared_ptr<std::uint64_t> held_ = std::make_shared<std::uint64_t>(0);
};

// The item of that id in `menu`, looked for through its submenus.
std::shared_ptr<MenuNode> find_menu_item(const MenuNode& menu, std::string_view id);

}  // namespace hd::window
