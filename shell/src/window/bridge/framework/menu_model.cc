/*
 * Keeps a graph of shared menu items and, beside each menu, the running totals of what it shows.
 * Links run both ways: `items` owns downwards, `containers` points back up without owning. An
 * insert or removal edits both sides, then recounts from the changed menu upwards, so the bounds
 * check just reads stored totals and has to come after the change. The walks end only while no
 * menu sits inside itself, which `holds` can tell before an insert.
 */
#include "bridge/framework/menu_model.h"

#include <algorithm>
#include <array>
#include <set>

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

// A value added to the enum counts as shown unless it is listed here.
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

MenuNode::~MenuNode() {
  // The counter is shared, so a node that outlives `MenuState::clear` lowers its old document's
  // count, not the new one's.
  if (held_by) --*held_by;
  for (const auto& item : items) {
    // The back pointers are raw and would dangle in items that live on elsewhere. One entry goes
    // per place, so an item held twice here loses both.
    auto at = std::find(item->containers.begin(), item->containers.end(), this);
    if (at != item->containers.end()) item->containers.erase(at);
  }
}

namespace {

// `start` and every menu above it, each once, an item before every menu that holds it.
std::vector<MenuNode*> upwards(MenuNode& start) {
  std::vector<MenuNode*> order;
  std::set<const MenuNode*> seen{&start};
  // Depth first over the containers, each node emitted once all above it are.
  std::vector<std::pair<MenuNode*, std::size_t>> stack{{&start, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next < node->containers.size()) {
      MenuNode* above = node->containers[next++];
      if (seen.insert(above).second) stack.emplace_back(above, 0);
    } else {
      order.push_back(node);
      stack.pop_back();
    }
  }
  // Reversed, `start` comes first and each menu follows the items it holds, so one pass can use
  // totals already brought up to date.
  std::reverse(order.begin(), order.end());
  return order;
}

void count_again(MenuNode& changed) {
  for (MenuNode* node : upwards(changed)) {
    std::uint64_t shown = 0;
    std::uint32_t levels = 0;
    for (const auto& item : node->items) {
      // A submenu of 3 items placed twice gives 4, then 8. The cap one past the limit keeps "too
      // many" visible while shared submenus cannot overflow the sum.
      shown = std::min(shown + 1 + item->shown_items, kMaxMenuItems + 1);
      levels = std::max(levels, item->levels);
    }
    node->shown_items = shown;
    node->levels = node->holds_items() ? std::min(levels + 1, kMaxMenuLevels + 1) : 0;
  }
}

}  // namespace

void insert_items(MenuNode& menu, std::size_t position,
                  std::vector<std::shared_ptr<MenuNode>> items) {
  // Linked before the move below, which leaves the pointers in `items` null.
  for (const auto& item : items) item->containers.push_back(&menu);
  menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(position),
                    std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  count_again(menu);
}

std::vector<std::shared_ptr<MenuNode>> remove_items(MenuNode& menu, std::size_t position,
                                                    std::size_t count) {
  // `position + count` must not exceed the menu's size; nothing here checks it.
  auto first = menu.items.begin() + static_cast<std::ptrdiff_t>(position);
  std::vector<std::shared_ptr<MenuNode>> removed(std::make_move_iterator(first),
                                                 std::make_move_iterator(first + count));
  menu.items.erase(first, first + static_cast<std::ptrdiff_t>(count));
  for (const auto& item : removed) {
    // Drops one entry per place taken out, so an item still sitting elsewhere in `menu` keeps its
    // other entry.
    item->containers.erase(std::find(item->containers.begin(), item->containers.end(), &menu));
  }
  count_again(menu);
  return removed;
}

bool holds(const MenuNode& item, const MenuNode& menu) {
  // Upwards from `menu`, each menu once: shared items make the paths many, the menus few.
  std::set<const MenuNode*> seen{&menu};
  std::vector<const MenuNode*> left{&menu};
  while (!left.empty()) {
    const MenuNode* node = left.back();
    left.pop_back();
    if (node == &item) return true;
    for (const MenuNode* above : node->containers) {
      if (seen.insert(above).second) left.push_back(above);
    }
  }
  return false;
}

std::optional<std::string> past_menu_bounds(const MenuNode& menu) {
  // The cast only satisfies `upwards`; nothing is changed here.
  for (const MenuNode* node : upwards(const_cast<MenuNode&>(menu))) {
    if (node->shown_items > kMaxMenuItems) {
      return "a menu can show at most " + std::to_string(kMaxMenuItems) +
             " items, an item counted in each place it is shown";
    }
    if (node->levels > kMaxMenuLevels) {
      return "a menu can be at most " + std::to_string(kMaxMenuLevels) +
             " levels deep, itself the first";
    }
  }
  return std::nullopt;
}

std::optional<std::string> MenuState::past_page_bound() const {
  // Refuses at the limit itself, 16 * 10,001 = 160,016, so it is meant to be asked before
  // `make_node` adds one more.
  if (*held_ < kMaxPageMenuItems) return std::nullopt;
  return "a page can hold at most " + std::to_string(kMaxPageMenuItems) +
         " menu items in all, its menus among them (16 menus of the largest size); close "
         "some first";
}

MenuView view_of(const MenuNode& node) {
  MenuView view;
  // Assigns just the facts part of the node; links and counts stay behind.
  static_cast<MenuItemFacts&>(view) = node;
  for (const auto& item : node.items) view.items.push_back(view_of(*item));
  return view;
}

std::shared_ptr<MenuNode> find_menu_item(const MenuNode& menu, std::string_view id) {
  for (const auto& item : menu.items) {
    if (item->id == id) return item;
    // Depth first: a match inside this submenu wins over a later sibling. `menu` itself is not
    // compared.
    if (item->holds_items()) {
      if (auto found = find_menu_item(*item, id)) return found;
    }
  }
  return nullptr;
}

}  // namespace hd::window
