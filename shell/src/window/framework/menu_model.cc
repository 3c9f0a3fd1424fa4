/*
 * Copies and searches menu trees, and maps menu kinds to their names and back. view_of turns the
 * shared nodes into a tree of plain values, while find_menu_item hands out the live node itself.
 * Both recurse through submenus, so a menu must not contain itself.
 */
#include "framework/menu_model.h"

#include <array>

namespace hd::window {
namespace {

constexpr std::array<std::pair<MenuKind, std::string_view>, 6> kKindNames = {{
    {MenuKind::Menu, "Menu"},
    {MenuKind::MenuItem, "MenuItem"},
    {MenuKind::Predefined, "Predefined"},
    {MenuKind::Submenu, "Submenu"},
    {MenuKind::Check, "Check"},
    {MenuKind::Icon, "Icon"},
}};

}  // namespace

bool shown_on_this_system(PredefinedItem item) {
  switch (item) {
    case PredefinedItem::Hide:
    case PredefinedItem::HideOthers:
    case PredefinedItem::ShowAll:
    case PredefinedItem::Services:
    case PredefinedItem::BringAllToFront:
      return false;
    default:
      return true;
  }
}

std::optional<MenuKind> menu_kind_named(std::string_view name) {
  for (const auto& [kind, kind_name] : kKindNames) {
    if (kind_name == name) return kind;
  }
  return std::nullopt;
}

std::string_view menu_kind_name(MenuKind kind) {
  for (const auto& [each, name] : kKindNames) {
    if (each == kind) return name;
  }
  return "";
}

MenuView view_of(const MenuNode& node) {
  MenuView view;
  // Assigns the base part only, which copies the item's own facts; the children are nodes of
  // another type and are converted one by one below.
  static_cast<MenuItemFacts&>(view) = node;
  for (const auto& item : node.items) view.items.push_back(view_of(*item));
  return view;
}

std::shared_ptr<MenuNode> find_menu_item(const MenuNode& menu, std::string_view id) {
  for (const auto& item : menu.items) {
    // An item is tested before its children, so with duplicate ids the first in menu order wins,
    // and a submenu wins over what it holds. The menu passed in is not itself tested.
    if (item->id == id) return item;
    if (item->holds_items()) {
      if (auto found = find_menu_item(*item, id)) return found;
    }
  }
  return nullptr;
}

}  // namespace hd::window
