// The framework's menu module: making menus and items, filling and querying them, and
// showing a menu as a pop-up or as window `main`'s menu bar. Items are held by resource
// id; each answer that hands an item back gives it a new id, as the framework does.
#include <algorithm>

#include "bridge/framework/handlers.h"
#include "errors/result.h"

namespace hd::window {
namespace {

using Node = std::shared_ptr<MenuNode>;

// The two refusals for a known kind that a command does not take: this one where a container is
// needed, the next for the commands on single entries and for a whole menu offered as an item.
constexpr std::string_view kUnexpectedContainer = "unexpected menu item kind";
constexpr std::string_view kUnexpectedKind = "Unexpected menu kind";

// `name` is what the page sends for a ready-made item, and `text` is the label shown when the page
// gives none.
struct PredefinedName {
  std::string_view name;
  PredefinedItem item;
  std::string_view text;
};

// Searched by name in `new_node` and by item in `make_predefined`. The latter uses the row it
// finds without a check, so any item passed to it must have a row here.
constexpr PredefinedName kPredefined[] = {
    {"Separator", PredefinedItem::Separator, ""},
    {"Copy", PredefinedItem::Copy, "Copy"},
    {"Cut", PredefinedItem::Cut, "Cut"},
    {"Paste", PredefinedItem::Paste, "Paste"},
    {"SelectAll", PredefinedItem::SelectAll, "Select All"},
    {"Undo", PredefinedItem::Undo, "Undo"},
    {"Redo", PredefinedItem::Redo, "Redo"},
    {"Minimize", PredefinedItem::Minimize, "Minimize"},
    {"Maximize", PredefinedItem::Maximize, "Maximize"},
    {"Fullscreen", PredefinedItem::Fullscreen, "Toggle Full Screen"},
    {"Hide", PredefinedItem::Hide, "Hide"},
    {"HideOthers", PredefinedItem::HideOthers, "Hide Others"},
    {"ShowAll", PredefinedItem::ShowAll, "Show All"},
    {"CloseWindow", PredefinedItem::CloseWindow, "Close Window"},
    {"Quit", PredefinedItem::Quit, "Quit"},
    {"About", PredefinedItem::About, "About"},
    {"Services", PredefinedItem::Services, "Services"},
    {"BringAllToFront", PredefinedItem::BringAllToFront, "Bring All to Front"},
};

// Reads an optional field: false when present with another type.
template <class T>
bool optional_field(const nlohmann::json& object, const char* key, std::optional<T>& out) {
  // Absent and null both count as not given: the answer is true and `out` stays as it was, so the
  // caller's default applies. `T` picks the type test at compile time; the last branch is for
  // integers, where 2.0 fails because it is a float.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_number_integer()) return false;
  }
  out = it->get<T>();
  return true;
}

// Borrows the text for a missing argument when something inside the argument is wrong. `key` is
// the call's own argument, so an `enabled` of the wrong type inside an item is refused in the name
// of `items`.
Error invalid(std::string_view command, std::string_view key) {
  return Error(missing_arg(command, key).refusal);
}

// The names of another system's own menu icons, which a menu icon may give instead of an
// image; this system has none of them, so they show no icon. Each name ends in a blank.
constexpr std::string_view kNativeIconNames =
    "Add Advanced Bluetooth Bookmarks Caution ColorPanel ColumnView Computer "
    "EnterFullScreen Everyone ExitFullScreen FlowView Folder FolderBurnable "
    "FolderSmart FollowLinkFreestanding FontPanel GoLeft GoRight Home IChatTheater "
    "IconView Info InvalidDataFreestanding LeftFacingTriangle ListView LockLocked "
    "LockUnlocked MenuMixedState MenuOnState MobileMe MultipleDocuments Network "
    "Path PreferencesGeneral QuickLook RefreshFreestanding Refresh Remove "
    "RevealFreestanding RightFacingTriangle Share Slideshow SmartBadge "
    "StatusAvailable StatusNone StatusPartiallyAvailable StatusUnavailable "
    "StopProgressFreestanding StopProgress TrashEmpty TrashFull User UserAccounts "
    "UserGroup UserGuest ";

// Compares whole names, so "Go" does not match "GoLeft". The blank after the last name is what
// ends the loop: without it `find` would give `npos`, `end + 1` would wrap to 0, and the same name
// would be looked at for ever.
bool is_native_icon_name(std::string_view name) {
  for (std::string_view names = kNativeIconNames; !names.empty();) {
    std::size_t end = names.find(' ');
    if (names.substr(0, end) == name) return true;
    names.remove_prefix(end + 1);
  }
  return false;
}

// A menu item's icon: none, one of another system's own, or an image.
Result<std::shared_ptr<const Image>> menu_icon(FrameworkContext& context, std::string_view command,
                                               const nlohmann::json& value, std::string_view key) {
  // Null and another system's icon name both succeed with an empty pointer, so callers must test
  // the result, not the pointer, to notice a refusal. Any other string goes on to `icon_argument`.
  if (value.is_null()) return std::shared_ptr<const Image>();
  if (value.is_string() && is_native_icon_name(value.get_ref<const std::string&>())) {
    return std::shared_ptr<const Image>();
  }
  return icon_argument(context, command, value, key);
}

// Declared ahead because making a node and reading its items call each other: `new_node` fills a
// container through `add_items`, which reads each entry with `item_from`, which may make a new
// node in turn. Nested submenus are built this way, from the inside out.
Result<Node> new_node(FrameworkContext& context, std::string_view command, MenuKind kind,
                      const nlohmann::json& options, std::string_view key);

// An item of a menu's `items`: an existing one as [rid, kind], or one described anew (the
// first description that fits, in the framework's order: ready-made, check, icon, submenu,
// plain).
Result<Node> item_from(FrameworkContext& context, std::string_view command,
                       const nlohmann::json& payload) {
  // The array form only looks up an item the page already holds and creates nothing. `menu_remove`
  // relies on that by accepting arrays alone.
  if (payload.is_array()) {
    if (payload.size() != 2 || !payload[0].is_number_unsigned() || !payload[1].is_string()) {
      return invalid(command, "items");
    }
    std::optional<MenuKind> kind = menu_kind_named(payload[1].get<std::string>());
    if (!kind) return invalid(command, "items");
    if (*kind == MenuKind::Menu) return Error(std::string(kUnexpectedKind));
    auto rid = payload[0].get<ResourceId>();
    Node node = context.resources.get<MenuNode>(rid);
    // An id that exists but belongs to an item of another kind is refused just like an unknown id.
    if (!node || node->kind != *kind) return Error(bad_resource_id(rid));
    return node;
  }
  if (!payload.is_object()) return invalid(command, "items");
  MenuKind kind = MenuKind::MenuItem;
  // The order of the tests decides when several keys are present: an entry with `item` and
  // `checked` is ready-made, and one with `icon`, `text` and `items` becomes an icon item, not a
  // submenu.
  if (payload.contains("item")) {
    kind = MenuKind::Predefined;
  } else if (payload.contains("checked")) {
    kind = MenuKind::Check;
  } else if (payload.contains("icon") && payload.contains("text")) {
    kind = MenuKind::Icon;
  } else if (payload.contains("items")) {
    kind = MenuKind::Submenu;
  }
  // A ready-made item can take its label from the table; the other kinds must bring their own
  // text.
  if (kind != MenuKind::Predefined && !payload.contains("text")) return invalid(command, "items");
  ASSIGN_OR_RETURN(Node node, new_node(context, command, kind, payload, "items"));
  std::optional<std::int64_t> handler;
  if (!optional_field(payload, "handler", handler)) return invalid(command, "items");
  // Callbacks are stored by the item's id, not by the node, so a later item with the same id takes
  // over the callback. An entry without a handler leaves what is stored for its id alone.
  if (handler) context.menus.channels[node->id] = *handler;
  return node;
}

// Reads every payload before it touches the menu, so a refusal at the third entry leaves the first
// two out as well. A `position` equal to the number of items appends; anything beyond is refused.
Status add_items(FrameworkContext& context, std::string_view command, MenuNode& menu,
                 const nlohmann::json& payloads, std::size_t position) {
  if (!payloads.is_array()) return invalid(command, "items");
  if (position > menu.items.size()) {
    return Error("position " + std::to_string(position) + " is past the menu's end");
  }
  std::vector<Node> items;
  for (const nlohmann::json& payload : payloads) {
    ASSIGN_OR_RETURN(Node item, item_from(context, command, payload));
    // Putting a menu inside itself, directly or through a submenu it already sits in, would close
    // a loop that a walk over the items could not leave.
    if (holds(*item, menu)) return Error("a menu cannot hold itself");
    items.push_back(std::move(item));
  }
  // Taken before the move, because the vector's size cannot be relied on afterwards and the
  // rollback needs the exact number.
  std::size_t count = items.size();
  insert_items(menu, position, std::move(items));
  // A refused call leaves the menu as it was.
  if (std::optional<std::string> past = past_menu_bounds(menu)) {
    remove_items(menu, position, count);
    return Error(*past);
  }
  return ok_status();
}

// Builds one node of `kind` from the page's description and, for a container, its items too. The
// node gets no resource id here, so after a refusal part of the way nothing the page can reach
// refers to it. `key` only serves the refusal texts.
Result<Node> new_node(FrameworkContext& context, std::string_view command, MenuKind kind,
                      const nlohmann::json& options, std::string_view key) {
  // Asked before the node is made, and again for each nested one, since those come through here as
  // well.
  if (std::optional<std::string> full = context.menus.past_page_bound()) return Error(*full);
  auto node = context.menus.make_node();
  node->kind = kind;
  node->levels = node->holds_items() ? 1 : 0;
  std::optional<std::string> id, text, accelerator;
  std::optional<bool> enabled, checked;
  if (!optional_field(options, "id", id) || !optional_field(options, "text", text) ||
      !optional_field(options, "enabled", enabled) ||
      !optional_field(options, "checked", checked) ||
      !optional_field(options, "accelerator", accelerator)) {
    return invalid(command, key);
  }
  // An id from the page is taken as it is, with no check that another item already has it.
  node->id = id ? *id : context.menus.next_id();
  node->text = text.value_or("");
  node->enabled = enabled.value_or(true);
  // `checked` and `accelerator` have their types checked for every kind, but they are kept only
  // for the kinds that use them; on others they are dropped without a refusal.
  node->checked = kind == MenuKind::Check && checked.value_or(false);
  if (kind == MenuKind::MenuItem || kind == MenuKind::Check || kind == MenuKind::Icon) {
    node->accelerator = accelerator;
  }
  if ((kind == MenuKind::Icon || kind == MenuKind::Submenu) && options.contains("icon")) {
    ASSIGN_OR_RETURN(node->icon, menu_icon(context, command, options["icon"], key));
  }
  if (kind == MenuKind::Predefined) {
    // The choice yields a copy, which the reference keeps alive to the end of the block. The key
    // is tested first because `[]` on a constant JSON object requires it to exist.
    const nlohmann::json& item = options.contains("item") ? options["item"] : nlohmann::json();
    // Two spellings are taken: a plain name such as "Copy", or an object whose single key is the
    // name, such as {"About": {...}}. Anything else gives an empty name, which no row has, and so
    // ends in the refusal below.
    std::string name = item.is_string()                       ? item.get<std::string>()
                       : item.is_object() && item.size() == 1 ? item.begin().key()
                                                              : std::string();
    auto found = std::find_if(std::begin(kPredefined), std::end(kPredefined),
                              [&](const PredefinedName& entry) { return entry.name == name; });
    if (found == std::end(kPredefined)) return invalid(command, key);
    node->predefined = found->item;
    if (found->item == PredefinedItem::About && item.is_object())
      node->about = item.begin().value();
    // Only a label the page left out is filled in. {"About": {"name": "Notes"}} without a text
    // becomes "About Notes", while a given text, even an empty one, stays.
    if (!text) {
      node->text = std::string(found->text);
      if (found->item == PredefinedItem::About && node->about.is_object() &&
          node->about.contains("name") && node->about["name"].is_string()) {
        node->text += " " + node->about["name"].get<std::string>();
      }
    }
  }
  if (node->holds_items() && options.contains("items")) {
    // One refused item refuses the whole container, with the item's own text.
    RETURN_IF_ERROR(add_items(context, command, *node, options["items"], 0));
  }
  return Node(node);
}

// Answers the call itself when it returns none, so the caller must return without answering again.
std::optional<MenuKind> kind_of(const FrameworkCall& call) {
  std::optional<std::string> name = string_arg(call.args, "kind");
  std::optional<MenuKind> kind = name ? menu_kind_named(*name) : std::nullopt;
  if (!kind) call.answer(missing_arg(call.command, "kind"));
  return kind;
}

// The item `rid` of kind `kind`, when that kind is one of `allowed`; otherwise the call is
// answered with the framework's refusal.
Node item_of(FrameworkContext& context, const FrameworkCall& call,
             std::initializer_list<MenuKind> allowed, std::string_view wrong_kind) {
  // The checks run in a fixed order: the id's type, the kind's name, whether the command takes
  // that kind, and last whether the id holds an item of it. A wrong kind is thus reported before
  // an unknown id. A null result means the call has been answered.
  std::optional<std::int64_t> rid = integer_arg(call.args, "rid");
  if (!rid || *rid < 0) {
    call.answer(missing_arg(call.command, "rid"));
    return nullptr;
  }
  std::optional<MenuKind> kind = kind_of(call);
  if (!kind) return nullptr;
  if (std::find(allowed.begin(), allowed.end(), *kind) == allowed.end()) {
    call.answer(shell::Answer::refuse(std::string(wrong_kind)));
    return nullptr;
  }
  auto id = static_cast<ResourceId>(*rid);
  Node node = context.resources.get<MenuNode>(id);
  if (!node || node->kind != *kind) {
    call.answer(shell::Answer::refuse(bad_resource_id(id)));
    return nullptr;
  }
  return node;
}

// For commands that work on a list of items; null means the call has already been answered.
Node container_of(FrameworkContext& context, const FrameworkCall& call) {
  return item_of(context, call, {MenuKind::Menu, MenuKind::Submenu}, kUnexpectedContainer);
}

// For commands on a single entry, each of which lists the kinds it takes; null means the call has
// already been answered.
Node entry_of(FrameworkContext& context, const FrameworkCall& call,
              std::initializer_list<MenuKind> allowed) {
  return item_of(context, call, allowed, kUnexpectedKind);
}

// The item `rid`, of the one kind the command takes (the call names none); otherwise the
// call is answered with the framework's refusal.
Node node_of_kind(FrameworkContext& context, const FrameworkCall& call, MenuKind kind) {
  std::optional<std::int64_t> rid = integer_arg(call.args, "rid");
  if (!rid || *rid < 0) {
    call.answer(missing_arg(call.command, "rid"));
    return nullptr;
  }
  Node node = context.resources.get<MenuNode>(static_cast<ResourceId>(*rid));
  if (!node || node->kind != kind) {
    call.answer(shell::Answer::refuse(bad_resource_id(static_cast<ResourceId>(*rid))));
    return nullptr;
  }
  return node;
}

// Gives the page the triple [rid, id, kind]. Its first and last parts are the pair that
// `item_from` takes, so the page can pass the item back. Every call adds an entry to the resource
// table, even for an item that already has one.
nlohmann::ordered_json handed_back(FrameworkContext& context, const Node& item) {
  return {context.resources.add(item), item->id, menu_kind_name(item->kind)};
}

// Success is answered with null, a failure with its message as the refusal.
void answer_status(const FrameworkCall& call, const Status& status) {
  if (!status.ok()) return call.answer(shell::Answer::refuse(status.error().message()));
  call.answer_value(nullptr);
}

// The callback shares ownership of the menu, so a pop-up's choice still finds its items after the
// page has let the menu go. The context is held by reference and must outlive whatever keeps the
// callback.
NativeWindow::MenuChosen on_chosen(FrameworkContext& context, Node menu) {
  return [&context, menu](const std::string& id) { choose_menu_item(context, menu, id); };
}

// The common body of append, prepend and insert. No position means the end, which is read only
// once the menu has been found. Shown menus are drawn again only after a success, since a refused
// call has changed nothing.
void insert_items(FrameworkContext& context, const FrameworkCall& call,
                  std::optional<std::size_t> position) {
  Node menu = container_of(context, call);
  if (!menu) return;
  auto items = call.args.find("items");
  if (items == call.args.end()) return call.answer(missing_arg(call.command, "items"));
  Status added =
      add_items(context, call.command, *menu, *items, position ? *position : menu->items.size());
  if (added.ok()) refresh_shown_menus(context);
  answer_status(call, added);
}

// Used for the default menu only. It takes finished nodes and skips the checks that the page's own
// items go through in `add_items`.
Node make_submenu(FrameworkContext& context, std::string id, std::string text,
                  std::vector<Node> items) {
  auto submenu = context.menus.make_node();
  submenu->kind = MenuKind::Submenu;
  submenu->id = std::move(id);
  submenu->text = std::move(text);
  insert_items(*submenu, 0, std::move(items));
  return submenu;
}

// Makes a ready-made item with the table's label and a fresh id, and registers no callback for it.
Node make_predefined(FrameworkContext& context, PredefinedItem which) {
  auto found = std::find_if(std::begin(kPredefined), std::end(kPredefined),
                            [which](const PredefinedName& entry) { return entry.item == which; });
  auto item = context.menus.make_node();
  item->kind = MenuKind::Predefined;
  item->id = context.menus.next_id();
  item->predefined = which;
  item->text = std::string(found->text);
  return item;
}

void menu_new(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<MenuKind> kind = kind_of(call);
  if (!kind) return;
  // Copied, so that a missing or null `options` can be replaced by an empty object; every field
  // then takes its default.
  nlohmann::json options =
      call.args.contains("options") ? call.args["options"] : nlohmann::json::object();
  if (options.is_null()) options = nlohmann::json::object();
  if (!options.is_object()) return call.answer(missing_arg(call.command, "options"));
  std::optional<std::int64_t> handler = integer_arg(call.args, "handler");
  // Required here, unlike the optional `handler` of an entry inside `items`, and checked before
  // anything is made.
  if (!handler) return call.answer(missing_arg(call.command, "handler"));
  Result<Node> made = new_node(context, call.command, *kind, options, "options");
  if (!made.ok()) return call.answer(shell::Answer::refuse(made.error().message()));
  // Registered only once the node exists, so a refused call leaves no callback behind.
  context.menus.channels[(*made)->id] = *handler;
  call.answer_value({context.resources.add(*made), (*made)->id});
}

// The framework's default menu for this system: File, Edit, Window and Help.
void menu_create_default(FrameworkContext& context, const FrameworkCall& call) {
  // Asked once, ahead of the first node, so the default menu is either made whole or not at all.
  if (std::optional<std::string> full = context.menus.past_page_bound()) {
    return call.answer(shell::Answer::refuse(*full));
  }
  auto item = [&](PredefinedItem which) { return make_predefined(context, which); };
  auto about = item(PredefinedItem::About);
  // Gives About the same shape as the page's own description would, and the label is extended in
  // the same way as in `new_node`.
  about->about = {{"name", context.app.product_name}, {"version", context.app.version}};
  about->text += " " + context.app.product_name;
  auto menu = context.menus.make_node();
  menu->kind = MenuKind::Menu;
  menu->id = context.menus.next_id();
  // Window and Help carry fixed ids, by which the page can find them with `menu:get`; the other
  // entries take the next free ids. The items have no callbacks, because choosing a ready-made
  // item makes the window act.
  insert_items(*menu, 0,
               {make_submenu(context, context.menus.next_id(), "File",
                             {item(PredefinedItem::CloseWindow), item(PredefinedItem::Quit)}),
                make_submenu(context, context.menus.next_id(), "Edit",
                             {item(PredefinedItem::Undo), item(PredefinedItem::Redo),
                              item(PredefinedItem::Separator), item(PredefinedItem::Cut),
                              item(PredefinedItem::Copy), item(PredefinedItem::Paste),
                              item(PredefinedItem::SelectAll)}),
                make_submenu(context, "window-menu", "Window",
                             {item(PredefinedItem::Minimize), item(PredefinedItem::Maximize),
                              item(PredefinedItem::CloseWindow)}),
                make_submenu(context, "help-menu", "Help", {about})});
  call.answer_value({context.resources.add(menu), menu->id});
}

void menu_insert(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::int64_t> position = integer_arg(call.args, "position");
  // Only a negative or ill-typed position is refused here; one past the end is found in
  // `add_items`, once the menu is known.
  if (!position || *position < 0) return call.answer(missing_arg(call.command, "position"));
  insert_items(context, call, static_cast<std::size_t>(*position));
}

void menu_remove(FrameworkContext& context, const FrameworkCall& call) {
  Node menu = container_of(context, call);
  if (!menu) return;
  auto payload = call.args.find("item");
  // Insisting on an array keeps `item_from` from building a new item out of a description, which
  // could never be in the menu.
  if (payload == call.args.end() || !payload->is_array()) {
    return call.answer(missing_arg(call.command, "item"));
  }
  Result<Node> item = item_from(context, call.command, *payload);
  if (!item.ok()) return call.answer(shell::Answer::refuse(item.error().message()));
  // Compares the nodes themselves, not their ids, so another item with an equal id is not removed
  // in its place. Only direct items are searched, and only the first match goes.
  auto at = std::find(menu->items.begin(), menu->items.end(), *item);
  if (at == menu->items.end()) {
    return call.answer(shell::Answer::refuse("menu error: the item is not in this menu"));
  }
  remove_items(*menu, static_cast<std::size_t>(at - menu->items.begin()), 1);
  refresh_shown_menus(context);
  call.answer_value(nullptr);
}

void menu_remove_at(FrameworkContext& context, const FrameworkCall& call) {
  Node menu = container_of(context, call);
  if (!menu) return;
  std::optional<std::int64_t> position = integer_arg(call.args, "position");
  if (!position || *position < 0) return call.answer(missing_arg(call.command, "position"));
  // A position past the end is no error: the answer is null, for no item removed. The check also
  // guarantees that `front` below has an item to take.
  if (static_cast<std::size_t>(*position) >= menu->items.size()) return call.answer_value(nullptr);
  Node removed = remove_items(*menu, static_cast<std::size_t>(*position), 1).front();
  refresh_shown_menus(context);
  // The item is held by `removed` while it leaves the menu, and the page gets a new resource id
  // with which it can insert it again.
  call.answer_value(handed_back(context, removed));
}

void menu_items(FrameworkContext& context, const FrameworkCall& call) {
  Node menu = container_of(context, call);
  if (!menu) return;
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  // Asking twice gives the same items under two sets of resource ids.
  for (const Node& item : menu->items) items.push_back(handed_back(context, item));
  call.answer_value(std::move(items));
}

void menu_get(FrameworkContext& context, const FrameworkCall& call) {
  Node menu = container_of(context, call);
  if (!menu) return;
  std::optional<std::string> id = string_arg(call.args, "id");
  if (!id) return call.answer(missing_arg(call.command, "id"));
  // Looks at the direct items only, not inside submenus, and the first with this id wins. Null is
  // the answer when there is none.
  for (const Node& item : menu->items) {
    if (item->id == *id) return call.answer_value(handed_back(context, item));
  }
  call.answer_value(nullptr);
}

void menu_text(FrameworkContext& context, const FrameworkCall& call) {
  // A menu itself is the one kind left out, so asking for its text is refused as an unexpected
  // kind.
  Node item = entry_of(context, call,
                       {MenuKind::MenuItem, MenuKind::Predefined, MenuKind::Submenu,
                        MenuKind::Check, MenuKind::Icon});
  if (item) call.answer_value(item->text);
}

void menu_set_text(FrameworkContext& context, const FrameworkCall& call) {
  Node item = entry_of(context, call,
                       {MenuKind::MenuItem, MenuKind::Predefined, MenuKind::Submenu,
                        MenuKind::Check, MenuKind::Icon});
  if (!item) return;
  std::optional<std::string> text = string_arg(call.args, "text");
  if (!text) return call.answer(missing_arg(call.command, "text"));
  item->text = *text;
  // The window and the trays show a view taken earlier, so a changed node reaches the screen only
  // through this call. The other setters end in the same way.
  refresh_shown_menus(context);
  call.answer_value(nullptr);
}

void menu_is_enabled(FrameworkContext& context, const FrameworkCall& call) {
  // Ready-made items are not taken here, nor by the setter, so the page cannot query or change
  // whether they are enabled.
  Node item = entry_of(context, call,
                       {MenuKind::MenuItem, MenuKind::Submenu, MenuKind::Check, MenuKind::Icon});
  if (item) call.answer_value(item->enabled);
}

void menu_set_enabled(FrameworkContext& context, const FrameworkCall& call) {
  Node item = entry_of(context, call,
                       {MenuKind::MenuItem, MenuKind::Submenu, MenuKind::Check, MenuKind::Icon});
  if (!item) return;
  std::optional<bool> enabled = bool_arg(call.args, "enabled");
  if (!enabled) return call.answer(missing_arg(call.command, "enabled"));
  item->enabled = *enabled;
  refresh_shown_menus(context);
  call.answer_value(nullptr);
}

void menu_set_accelerator(FrameworkContext& context, const FrameworkCall& call) {
  Node item = entry_of(context, call, {MenuKind::MenuItem, MenuKind::Check, MenuKind::Icon});
  if (!item) return;
  // An absent or null accelerator is accepted and clears the one the item had; only a value of
  // another type is refused.
  std::optional<std::string> accelerator;
  if (!optional_field(call.args, "accelerator", accelerator)) {
    return call.answer(missing_arg(call.command, "accelerator"));
  }
  item->accelerator = accelerator;
  refresh_shown_menus(context);
  call.answer_value(nullptr);
}

void menu_set_checked(FrameworkContext& context, const FrameworkCall& call) {
  Node item = node_of_kind(context, call, MenuKind::Check);
  if (!item) return;
  std::optional<bool> checked = bool_arg(call.args, "checked");
  if (!checked) return call.answer(missing_arg(call.command, "checked"));
  item->checked = *checked;
  refresh_shown_menus(context);
  call.answer_value(nullptr);
}

void menu_set_icon(FrameworkContext& context, const FrameworkCall& call) {
  Node item = entry_of(context, call, {MenuKind::Icon, MenuKind::Submenu});
  if (!item) return;
  // A missing `icon` is read as null, which succeeds with an empty pointer and so removes the
  // present icon. A refusal returns before the assignment and leaves the old one in place.
  Result<std::shared_ptr<const Image>> icon =
      menu_icon(context, call.command,
                call.args.contains("icon") ? call.args["icon"] : nlohmann::json(), "icon");
  if (!icon.ok()) return call.answer(shell::Answer::refuse(icon.error().message()));
  item->icon = std::move(*icon);
  refresh_shown_menus(context);
  call.answer_value(nullptr);
}

void menu_popup(FrameworkContext& context, const FrameworkCall& call) {
  Node menu = container_of(context, call);
  if (!menu) return;
  std::optional<std::string> window;
  if (!optional_field(call.args, "window", window)) {
    return call.answer(missing_arg(call.command, "window"));
  }
  // A window that does not exist shows nothing.
  if (window && *window != kMainWindowLabel) return call.answer_value(nullptr);
  std::optional<std::pair<double, double>> at;
  // Without `at`, or with null, the window receives no point at all.
  if (!absent_arg(call.args, "at")) {
    const nlohmann::json& position = call.args["at"];
    bool logical = position.is_object() && position.contains("Logical");
    bool physical = position.is_object() && position.contains("Physical");
    // With neither tag this falls back to the value itself, just so that the reference has a
    // target; the test below refuses that case even if `x` and `y` are there.
    const nlohmann::json& point = logical    ? position["Logical"]
                                  : physical ? position["Physical"]
                                             : position;
    std::optional<double> x = number_arg(point, "x"), y = number_arg(point, "y");
    if ((!logical && !physical) || !x || !y) return call.answer(missing_arg(call.command, "at"));
    // A physical point is in device pixels and is divided by the window's scale: 300 at a scale of
    // 2 becomes 150. A logical one is passed on unchanged.
    double scale = physical ? context.window.facts().scale_factor : 1;
    at = std::pair{*x / scale, *y / scale};
  }
  // The pop-up gets a view of the menu as it is now, while a choice made in it is looked up in the
  // live menu.
  context.window.popup_menu(view_of(*menu), at, on_chosen(context, menu));
  call.answer_value(nullptr);
}

// On this system the application's menu is window `main`'s menu bar; either command
// answers the menu it replaced.
void menu_set_as_window_menu(FrameworkContext& context, const FrameworkCall& call) {
  Node menu = node_of_kind(context, call, MenuKind::Menu);
  if (!menu) return;
  std::optional<std::string> window;
  if (!optional_field(call.args, "window", window)) {
    return call.answer(missing_arg(call.command, "window"));
  }
  // A call for another window is answered with null and leaves the menu bar alone.
  if (window && *window != kMainWindowLabel) return call.answer_value(nullptr);
  // Swapped before the refresh, which reads `window_menu` to build the bar.
  Node previous = std::exchange(context.menus.window_menu, menu);
  // The same menu again changes nothing shown.
  if (previous != menu) refresh_shown_menus(context);
  if (!previous) return call.answer_value(nullptr);
  // The replaced menu goes back under a new resource id, so the page can set it again later.
  call.answer_value({context.resources.add(previous), previous->id});
}

// The macOS application menu's roles: nothing to do here.
void menu_only_on_other_systems(FrameworkContext&, const FrameworkCall& call) {
  // The argument is still checked, so a malformed call is refused here as it would be by a command
  // that acts.
  if (!integer_arg(call.args, "rid")) return call.answer(missing_arg(call.command, "rid"));
  call.answer_value(nullptr);
}

// The rows stand in byte order of their names. A handler that differs from another only in a fixed
// argument is bound by a small lambda, as for append and prepend, and some names share one
// handler.
std::vector<FrameworkCommand> rows() {
  return {
      {"menu:append", [](auto& context, auto& call) { insert_items(context, call, std::nullopt); }},
      {"menu:create_default", menu_create_default},
      {"menu:get", menu_get},
      {"menu:insert", menu_insert},
      {"menu:is_checked",
       [](auto& context, auto& call) {
         // On null the call has already been answered inside `node_of_kind`, so there is no other
         // branch.
         if (Node item = node_of_kind(context, call, MenuKind::Check)) {
           call.answer_value(item->checked);
         }
       }},
      {"menu:is_enabled", menu_is_enabled},
      {"menu:items", menu_items},
      {"menu:new", menu_new},
      {"menu:popup", menu_popup},
      {"menu:prepend", [](auto& context, auto& call) { insert_items(context, call, 0); }},
      {"menu:remove", menu_remove},
      {"menu:remove_at", menu_remove_at},
      {"menu:set_accelerator", menu_set_accelerator},
      {"menu:set_as_app_menu", menu_set_as_window_menu},
      {"menu:set_as_help_menu_for_nsapp", menu_only_on_other_systems},
      {"menu:set_as_window_menu", menu_set_as_window_menu},
      {"menu:set_as_windows_menu_for_nsapp", menu_only_on_other_systems},
      {"menu:set_checked", menu_set_checked},
      {"menu:set_enabled", menu_set_enabled},
      {"menu:set_icon", menu_set_icon},
      {"menu:set_text", menu_set_text},
      {"menu:text", menu_text},
  };
}

}  // namespace

std::span<const FrameworkCommand> menu_commands() {
  // Built on the first call and kept until the program ends, so the returned span stays valid.
  static const std::vector<FrameworkCommand> table = rows();
  return table;
}

void choose_menu_item(FrameworkContext& context, const std::shared_ptr<MenuNode>& menu,
                      const std::string& id) {
  // The item can be missing when the menu was changed after it was shown. The callback is looked
  // up by id all the same, so the page still hears of the choice.
  Node item = find_menu_item(*menu, id);
  // Returns at once, so a callback registered for a ready-made item is not called.
  if (item && item->predefined) return context.window.act(*item->predefined, item->about);
  // Turned over before the event goes out, so a page that asks for the state in reply gets the new
  // value.
  if (item && item->kind == MenuKind::Check) item->checked = !item->checked;
  auto channel = context.menus.channels.find(id);
  if (channel != context.menus.channels.end()) {
    context.events.deliver_to_handler(channel->second, id);
  }
  // The shown menus still carry the old mark, so they are drawn again; a plain item changes
  // nothing and needs no refresh.
  if (item && item->kind == MenuKind::Check) refresh_shown_menus(context);
}

// Rebuilds the views from the live nodes without asking which menu changed, so callers need not
// know where an item is shown. With no window menu set, the bar is left alone.
void refresh_shown_menus(FrameworkContext& context) {
  if (context.menus.window_menu) {
    context.window.set_menu_bar(view_of(*context.menus.window_menu),
                                on_chosen(context, context.menus.window_menu));
  }
  for (const auto& [id, tray] : context.trays.by_id) {
    // Needs both a menu and an icon on the desktop: a tray without a menu cannot be affected by a
    // menu change, and one that is not shown has nothing to update.
    if (tray->menu && tray->shown) tray->shown->show(tray->look());
  }
}

}  // namespace hd::window
