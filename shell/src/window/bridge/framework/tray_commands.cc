// The framework's tray module: icons the page makes and sets up by resource id, shown in
// the desktop's tray. Clicks on an icon reach the page callback given when it was made, as
// the framework's tray events; choices in its menu reach the menu items' own callbacks.
#include <limits>

#include "bridge/framework/handlers.h"

namespace hd::window {
namespace {

using Tray = std::shared_ptr<TrayIcon>;

// Gives the text the page sees in a click event's "button" field.
std::string_view button_name(TrayButton button) {
  switch (button) {
    case TrayButton::Left:
      return "Left";
    case TrayButton::Middle:
      return "Middle";
    case TrayButton::Right:
      return "Right";
  }
  // Reached only by a value outside the cases above, which an enum can hold; without this line the
  // function would end with no result.
  return "Left";
}

// The desktop reports a click once it is over: the page hears the button go down and up.
void report_click(FrameworkContext& context, const TrayIcon& tray, TrayButton button, double x,
                  double y) {
  // One desktop click becomes two events, and the order matters: a page that tracks the button
  // must hear "Down" before "Up". Both carry the same point.
  for (std::string_view state : {"Down", "Up"}) {
    // The callback brings only a point, not the icon's bounds, so the rectangle has no size: a
    // click at (10, 20) gives a rect at 10, 20 that is 0 wide and 0 high.
    nlohmann::ordered_json event = {
        {"type", "Click"},
        {"id", tray.id},
        {"position", {{"x", x}, {"y", y}}},
        {"rect",
         {{"position", {{"Physical", {{"x", x}, {"y", y}}}}},
          {"size", {{"Physical", {{"width", 0}, {"height", 0}}}}}}},
        {"button", button_name(button)},
        {"buttonState", state},
    };
    context.events.deliver_to_handler(tray.handler, std::move(event));
  }
}

// A menu given as [rid, kind]: a menu or a submenu the page made; none for null.
Result<std::shared_ptr<MenuNode>> menu_argument(FrameworkContext& context, std::string_view command,
                                                const nlohmann::json& value, std::string_view key) {
  // A successful result holding a null pointer means "no menu", which callers store as it is; it
  // is not a failure.
  if (value.is_null()) return std::shared_ptr<MenuNode>();
  // The array and size tests must stay first, since the later ones read elements 0 and 1. A
  // negative or fractional id fails the unsigned test.
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_unsigned() ||
      !value[1].is_string()) {
    return Error(missing_arg(command, key).refusal);
  }
  std::optional<MenuKind> kind = menu_kind_named(value[1].get<std::string>());
  if (!kind) return Error(missing_arg(command, key).refusal);
  // A known kind that cannot hold a tray's menu gets its own message, apart from the
  // malformed-argument refusal above.
  if (*kind != MenuKind::Menu && *kind != MenuKind::Submenu) {
    return Error("unexpected menu item kind");
  }
  auto rid = value[0].get<ResourceId>();
  std::shared_ptr<MenuNode> menu = context.resources.get<MenuNode>(rid);
  // The stated kind must match the stored node, so the id of a submenu passed as a menu is refused
  // just like an unknown id.
  if (!menu || menu->kind != *kind) return Error(bad_resource_id(rid));
  return menu;
}

// Reads the options of a new icon into `tray`; refused when one is of the wrong type.
Status read_options(FrameworkContext& context, const FrameworkCall& call,
                    const nlohmann::json& options, TrayIcon& tray) {
  // Whichever field is mistyped, the refusal names the whole "options" argument.
  auto invalid = [&] { return Error(missing_arg(call.command, "options").refusal); };
  // An option set to null counts as not given.
  auto present = [&](const char* key) { return options.contains(key) && !options[key].is_null(); };
  // Returns false only for a wrong type. An option not given returns true and leaves `out` alone,
  // so the default already in the icon stands.
  auto text = [&](const char* key, std::optional<std::string>& out) {
    if (!present(key)) return true;
    if (!options[key].is_string()) return false;
    out = options[key].get<std::string>();
    return true;
  };
  auto flag = [&](const char* key, bool& out) {
    if (!present(key)) return true;
    if (!options[key].is_boolean()) return false;
    out = options[key].get<bool>();
    return true;
  };
  std::optional<std::string> id;
  // The page may use either of two names for this option. Both start as true and are joined below,
  // so a false under either name turns the menu off for left clicks.
  bool on_left_old = true, on_left = true;
  // Fields are written one by one and the first mismatch stops the chain, so `tray` may be half
  // filled on failure; the caller must then discard it.
  if (!text("id", id) || !text("tooltip", tray.tooltip) || !text("title", tray.title) ||
      !text("tempDirPath", tray.temp_dir_path) || !flag("iconAsTemplate", tray.icon_as_template) ||
      !flag("menuOnLeftClick", on_left_old) || !flag("showMenuOnLeftClick", on_left)) {
    return invalid();
  }
  // The counter moves only when the page gave no id. A generated id still goes through the
  // duplicate check in `tray_new`.
  tray.id = id ? *id : context.trays.next_id();
  tray.menu_on_left_click = on_left_old && on_left;
  if (present("icon")) {
    ASSIGN_OR_RETURN(tray.icon, icon_argument(context, call.command, options["icon"], "options"));
  }
  if (present("menu")) {
    ASSIGN_OR_RETURN(tray.menu, menu_argument(context, call.command, options["menu"], "options"));
  }
  return ok_status();
}

// The icon `rid`; otherwise the call is answered with the framework's refusal.
Tray tray_of(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::int64_t> rid = integer_arg(call.args, "rid");
  // The range is checked on the 64-bit value before the cast, which could otherwise turn an
  // out-of-range number into some other icon's id.
  if (!rid || *rid < 0 || *rid > std::numeric_limits<ResourceId>::max()) {
    call.answer(missing_arg(call.command, "rid"));
    // Null tells the caller that the call has already been answered, so it must return without
    // answering again.
    return nullptr;
  }
  Tray tray = context.resources.get<TrayIcon>(static_cast<ResourceId>(*rid));
  if (!tray) call.answer(shell::Answer::refuse(bad_resource_id(static_cast<ResourceId>(*rid))));
  return tray;
}

// Shows the icon's new look (an icon removed by its id shows nothing) and answers.
void show_and_answer(const FrameworkCall& call, TrayIcon& tray) {
  // The desktop gets the whole look built afresh from the icon's fields, so callers must store
  // their change before coming here.
  if (tray.shown) tray.shown->show(tray.look());
  call.answer_value(nullptr);
}

// A text argument that may be null; false when of another type.
bool optional_text_arg(const FrameworkCall& call, const char* key,
                       std::optional<std::string>& out) {
  // Leaving the argument out clears the stored text, whereas a wrong type below leaves the old
  // text in place.
  if (absent_arg(call.args, key)) {
    out.reset();
    return true;
  }
  std::optional<std::string> text = string_arg(call.args, key);
  if (!text) return false;
  out = std::move(text);
  return true;
}

// On an empty result the call has already been answered, and the caller just returns.
std::optional<std::string> id_of(const FrameworkCall& call) {
  std::optional<std::string> id = string_arg(call.args, "id");
  if (!id) call.answer(missing_arg(call.command, "id"));
  return id;
}

// Everything that can be refused is checked before the desktop is asked, and the icon is recorded
// only after the desktop took it, so a failed call leaves no entry in `by_id` or the resource
// table.
void tray_new(FrameworkContext& context, const FrameworkCall& call) {
  nlohmann::json options =
      absent_arg(call.args, "options") ? nlohmann::json::object() : call.args["options"];
  if (!options.is_object()) return call.answer(missing_arg(call.command, "options"));
  std::optional<std::int64_t> handler = integer_arg(call.args, "handler");
  if (!handler) return call.answer(missing_arg(call.command, "handler"));
  auto tray = std::make_shared<TrayIcon>();
  tray->handler = *handler;
  Status read = read_options(context, call, options, *tray);
  if (!read.ok()) return call.answer(shell::Answer::refuse(read.error().message()));
  // The assignment to `by_id` further down would silently replace an icon of the same id, so a
  // duplicate has to stop here.
  if (context.trays.by_id.contains(tray->id)) {
    return call.answer(
        shell::Answer::refuse("a tray icon with the id \"" + tray->id + "\" already exists"));
  }
  // Hidden icons count too, since they stay in `by_id`. With the limit at 8, a ninth icon is
  // refused until one is removed.
  if (context.trays.by_id.size() >= kMaxTrayIcons) {
    return call.answer(shell::Answer::refuse("a page can show at most " +
                                             std::to_string(kMaxTrayIcons) +
                                             " tray icons at once; remove one first"));
  }

  // The icon owns its desktop handle, and the callbacks go to that handle's maker. A strong
  // pointer in them could keep the icon alive through its own handle, so they hold a weak one and
  // do nothing once the icon is gone.
  std::weak_ptr<TrayIcon> held = tray;
  TrayCallbacks callbacks;
  callbacks.clicked = [&context, held](TrayButton button, double x, double y) {
    if (Tray icon = held.lock()) report_click(context, *icon, button, x, y);
  };
  // The menu is read when the choice arrives, not when the icon is made, so a menu put in later by
  // `tray_set_menu` is the one searched. It may also have been taken away meanwhile, hence the
  // null check.
  callbacks.chosen = [&context, held](const std::string& item_id) {
    Tray icon = held.lock();
    if (icon && icon->menu) choose_menu_item(context, icon->menu, item_id);
  };
  Result<std::unique_ptr<DesktopTrayIcon>> shown =
      context.tray.add(tray->id, tray->look(), std::move(callbacks));
  if (!shown.ok()) {
    return call.answer(
        shell::Answer::refuse("the desktop's tray cannot be reached: " + shown.error().message()));
  }
  tray->shown = std::move(*shown);
  context.trays.by_id[tray->id] = tray;
  // The page receives a pair of resource id and icon id, for example [5, "1"].
  call.answer_value({context.resources.add(tray), tray->id});
}

void tray_get_by_id(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::string> id = id_of(call);
  if (!id) return;
  auto found = context.trays.by_id.find(*id);
  // An unknown id is answered with null rather than refused.
  if (found == context.trays.by_id.end()) return call.answer_value(nullptr);
  call.answer_value(context.resources.add(found->second));
}

// The icon leaves the desktop at once; ids the page still holds name an icon shown nowhere.
void tray_remove_by_id(FrameworkContext& context, const FrameworkCall& call) {
  std::optional<std::string> id = id_of(call);
  if (!id) return;
  auto found = context.trays.by_id.find(*id);
  if (found != context.trays.by_id.end()) {
    // Resource ids may still share this icon, so erasing the map entry alone might not destroy it;
    // dropping the handle explicitly is what ends its display.
    found->second->shown.reset();
    context.trays.by_id.erase(found);
  }
  call.answer_value(nullptr);
}

void tray_set_icon(FrameworkContext& context, const FrameworkCall& call) {
  Tray tray = tray_of(context, call);
  if (!tray) return;
  std::shared_ptr<const Image> icon;
  if (!absent_arg(call.args, "icon")) {
    Result<std::shared_ptr<const Image>> given =
        icon_argument(context, call.command, call.args["icon"], "icon");
    if (!given.ok()) return call.answer(shell::Answer::refuse(given.error().message()));
    icon = std::move(*given);
  }
  // Assigned only once the new picture has been read, so a refused one leaves the old icon
  // showing. With no picture given, this clears it.
  tray->icon = std::move(icon);
  show_and_answer(call, *tray);
}

void tray_set_menu(FrameworkContext& context, const FrameworkCall& call) {
  Tray tray = tray_of(context, call);
  if (!tray) return;
  Result<std::shared_ptr<MenuNode>> menu =
      menu_argument(context, call.command,
                    call.args.contains("menu") ? call.args["menu"] : nlohmann::json(), "menu");
  if (!menu.ok()) return call.answer(shell::Answer::refuse(menu.error().message()));
  tray->menu = std::move(*menu);
  show_and_answer(call, *tray);
}

void tray_set_tooltip(FrameworkContext& context, const FrameworkCall& call) {
  Tray tray = tray_of(context, call);
  if (!tray) return;
  if (!optional_text_arg(call, "tooltip", tray->tooltip)) {
    return call.answer(missing_arg(call.command, "tooltip"));
  }
  show_and_answer(call, *tray);
}

void tray_set_title(FrameworkContext& context, const FrameworkCall& call) {
  Tray tray = tray_of(context, call);
  if (!tray) return;
  if (!optional_text_arg(call, "title", tray->title)) {
    return call.answer(missing_arg(call.command, "title"));
  }
  show_and_answer(call, *tray);
}

void tray_set_visible(FrameworkContext& context, const FrameworkCall& call) {
  Tray tray = tray_of(context, call);
  if (!tray) return;
  std::optional<bool> visible = bool_arg(call.args, "visible");
  if (!visible) return call.answer(missing_arg(call.command, "visible"));
  // Hiding keeps the desktop handle and the `by_id` entry, so the icon can be shown again and its
  // id stays taken.
  tray->visible = *visible;
  show_and_answer(call, *tray);
}

// Where another system's tray writes its icons as files; this one hands the desktop the
// pixels themselves, so the folder is only kept.
void tray_set_temp_dir_path(FrameworkContext& context, const FrameworkCall& call) {
  Tray tray = tray_of(context, call);
  if (!tray) return;
  if (!optional_text_arg(call, "path", tray->temp_dir_path)) {
    return call.answer(missing_arg(call.command, "path"));
  }
  // Answers without refreshing the desktop, because `look()` does not include this folder.
  call.answer_value(nullptr);
}

// A template icon (drawn in the menu bar's colours) exists on another system only: kept.
void tray_set_icon_as_template(FrameworkContext& context, const FrameworkCall& call) {
  Tray tray = tray_of(context, call);
  if (!tray) return;
  std::optional<bool> as_template = bool_arg(call.args, "asTemplate");
  if (!as_template) return call.answer(missing_arg(call.command, "asTemplate"));
  tray->icon_as_template = *as_template;
  call.answer_value(nullptr);
}

void tray_set_show_menu_on_left_click(FrameworkContext& context, const FrameworkCall& call) {
  Tray tray = tray_of(context, call);
  if (!tray) return;
  std::optional<bool> on_left = bool_arg(call.args, "onLeft");
  if (!on_left) return call.answer(missing_arg(call.command, "onLeft"));
  // Replaces the value joined from the two creation options, so neither of them has a say
  // afterwards.
  tray->menu_on_left_click = *on_left;
  show_and_answer(call, *tray);
}

std::vector<FrameworkCommand> rows() {
  return {
      {"tray:get_by_id", tray_get_by_id},
      {"tray:new", tray_new},
      {"tray:remove_by_id", tray_remove_by_id},
      {"tray:set_icon", tray_set_icon},
      {"tray:set_icon_as_template", tray_set_icon_as_template},
      {"tray:set_menu", tray_set_menu},
      {"tray:set_show_menu_on_left_click", tray_set_show_menu_on_left_click},
      {"tray:set_temp_dir_path", tray_set_temp_dir_path},
      {"tray:set_title", tray_set_title},
      {"tray:set_tooltip", tray_set_tooltip},
      {"tray:set_visible", tray_set_visible},
  };
}

}  // namespace

// The table is built on the first call and lives until the program ends, which keeps the returned
// span valid; a span over a local vector would dangle.
std::span<const FrameworkCommand> tray_commands() {
  static const std::vector<FrameworkCommand> table = rows();
  return table;
}

}  // namespace hd::window
