// The page's menus as GTK menus: a pop-up over the web view, or a menu bar above it. A
// pop-up is built whole from the model's view; the bar stays as it is while the page sets
// the same menu again, and is otherwise built anew a few hundred items per turn of the
// loop. An item's icon stands before its text; the ready-made items act on the window and
// the view themselves, every other item reports its id.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "bridge/work_tally.h"
#include "gtk/native_window_gtk.h"

namespace hd::window {
namespace {

struct ItemAction {
  GtkNativeWindow* window;
  std::shared_ptr<NativeWindow::MenuChosen> chosen;
  std::string id;
  std::optional<PredefinedItem> predefined;
  nlohmann::json about;
};

// "CmdOrCtrl+Shift+Q" as GTK reads it ("<Control><Shift>q"); empty when it names no key.
std::string gtk_accelerator(std::string_view text) {
  std::string modifiers, key;
  while (!text.empty()) {
    std::size_t plus = text.find('+', 1);
    std::string part(text.substr(0, plus));
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    std::string lower = part;
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" ||
        lower == "commandorcontrol" || lower == "cmd" || lower == "command") {
      modifiers += "<Control>";
    } else if (lower == "shift") {
      modifiers += "<Shift>";
    } else if (lower == "alt" || lower == "option") {
      modifiers += "<Alt>";
    } else if (lower == "super" || lower == "meta") {
      modifiers += "<Super>";
    } else if (!text.empty()) {
      return "";  // a key before the last part
    } else if (lower.size() == 1) {
      key = lower;
    } else {
      static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
          {"space", "space"},
          {"enter", "Return"},
          {"return", "Return"},
          {"tab", "Tab"},
          {"escape", "Escape"},
          {"esc", "Escape"},
          {"backspace", "BackSpace"},
          {"delete", "Delete"},
          {"up", "Up"},
          {"down", "Down"},
          {"left", "Left"},
          {"right", "Right"},
          {"home", "Home"},
          {"end", "End"},
          {"pageup", "Page_Up"},
          {"pagedown", "Page_Down"},
          {"plus", "plus"},
          {"minus", "minus"},
      };
      for (const auto& [name, gtk_name] : kNamed) {
        if (lower == name) key = gtk_name;
      }
      if (key.empty() && lower.size() <= 3 && lower[0] == 'f') key = "F" + lower.substr(1);
    }
  }
  return key.empty() ? "" : modifiers + key;
}

// The size a picture shows at in a menu, its shape kept, sharp on a scaled screen.
std::pair<int, int> shown_size(const Image& icon, int scale) {
  int size = 16;
  gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &size, nullptr);
  std::int64_t longest = std::max(icon.width, icon.height), shown = std::int64_t{size} * scale;
  return {static_cast<int>(std::max<std::int64_t>(1, icon.width * shown / longest)),
          static_cast<int>(std::max<std::int64_t>(1, icon.height * shown / longest))};
}

}  // namespace

MenuPictures::~MenuPictures() {
  for (auto* pictures : {&made_, &reusable_}) {
    for (auto& [image, made] : *pictures) cairo_surface_destroy(made.surface);
  }
}

void MenuPictures::reuse(MenuPictures& earlier) {
  if (earlier.scale_ != scale_) return;
  reusable_ = std::exchange(earlier.made_, {});
}

void MenuPictures::drop_unused() {
  for (auto& [image, made] : reusable_) cairo_surface_destroy(made.surface);
  reusable_.clear();
}

cairo_surface_t* MenuPictures::picture(const std::shared_ptr<const Image>& icon) {
  auto made = made_.find(icon.get());
  if (made != made_.end()) return made->second.surface;
  auto [width, height] = shown_size(*icon, scale_);
  std::uint64_t pixels = std::uint64_t(width) * height;
  if (pixels_ + pixels > kMaxMenuPicturePixels) return nullptr;
  pixels_ += pixels;
  // Kept from the menu this one replaces: the same image is the same picture, as the image
  // lives as long as a menu holds it.
  auto kept = reusable_.find(icon.get());
  if (kept != reusable_.end() && kept->second.image.lock() == icon) {
    cairo_surface_t* surface = kept->second.surface;
    made_.emplace(icon.get(), kept->second);
    reusable_.erase(kept);
    return surface;
  }
  // Scaled straight from the image's own pixels, never copied first.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
      static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr);
  GdkPixbuf* sized =
      width == static_cast<int>(icon->width) && height == static_cast<int>(icon->height)
          ? GDK_PIXBUF(g_object_ref(pixbuf))
          : gdk_pixbuf_scale_simple(pixbuf, width, height, GDK_INTERP_BILINEAR);
  cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(sized, scale_, nullptr);
  g_object_unref(sized);
  g_object_unref(pixbuf);
  ++work_tally().menu_pictures_scaled;
  made_.emplace(icon.get(), Made{icon, surface});
  return surface;
}

namespace {

// An item whose picture stands before its text.
GtkWidget* item_with_icon(const MenuView& view, cairo_surface_t* picture) {
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_surface(picture), FALSE, FALSE, 0);
  GtkWidget* label = gtk_accel_label_new(view.text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(item), box);
  gtk_widget_show_all(box);
  return item;
}

void on_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  if (action->predefined) {
    action->window->act(*action->predefined, action->about);
  } else if (*action->chosen) {
    // A copy: the choice may give the bar a new callback.
    NativeWindow::MenuChosen chosen = *action->chosen;
    chosen(action->id);
  }
}

// One item of `view` as a widget, its submenu (left empty) in `submenu`; none for an item
// this system does not show.
GtkWidget* item_widget(MenuBuild& build, const MenuView& view, GtkWidget*& submenu) {
  if (view.predefined && !shown_on_this_system(*view.predefined)) return nullptr;
  if (view.predefined == PredefinedItem::Separator) return gtk_separator_menu_item_new();
  GtkWidget* item = nullptr;
  cairo_surface_t* picture = nullptr;
  if (view.kind == MenuKind::Check) {
    item = gtk_check_menu_item_new_with_label(view.text.c_str());
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), view.checked);
  } else if (view.icon && view.icon->fills_its_size() &&
             (picture = build.pictures->picture(view.icon)) != nullptr) {
    item = item_with_icon(view, picture);
  } else {
    item = gtk_menu_item_new_with_label(view.text.c_str());
  }
  gtk_widget_set_sensitive(item, view.enabled);
  if (view.kind == MenuKind::Submenu) {
    submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    return item;
  }
  auto* action = new ItemAction{build.window, build.chosen, view.id, view.predefined, view.about};
  g_signal_connect_data(
      item, "activate", G_CALLBACK(on_activate), action,
      +[](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }, GConnectFlags{});
  if (view.accelerator && build.accelerators != nullptr) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(gtk_accelerator(*view.accelerator).c_str(), &key, &mods);
    if (key != 0) {
      gtk_widget_add_accelerator(item, "activate", build.accelerators, key, mods,
                                 GTK_ACCEL_VISIBLE);
    }
  }
  return item;
}

}  // namespace

bool MenuBuild::build_some(std::size_t count) {
  std::size_t built = 0;
  while (!left.empty() && built < count) {
    auto& [shell, items] = left.front();
    if (next == items->size()) {
      left.pop_front();
      next = 0;
      continue;
    }
    const MenuView& view = (*items)[next++];
    GtkWidget* submenu = nullptr;
    GtkWidget* item = item_widget(*this, view, submenu);
    if (item == nullptr) continue;
    gtk_widget_show(item);
    gtk_menu_shell_append(shell, item);
    if (submenu != nullptr) left.emplace_back(GTK_MENU_SHELL(submenu), &view.items);
    ++built;
  }
  WorkTally& tally = work_tally();
  tally.menu_items_built += built;
  tally.most_menu_items_built_in_a_turn =
      std::max<std::uint64_t>(tally.most_menu_items_built_in_a_turn, built);
  return !left.empty();
}

void GtkNativeWindow::popup_menu(const MenuView& menu, std::optional<std::pair<double, double>> at,
                                 MenuChosen chosen) {
  GtkWidget* popup = gtk_menu_new();
  // Built whole before it shows; `menu` outlives the build.
  MenuBuild build(this, std::shared_ptr<const MenuView>(std::shared_ptr<const MenuView>(), &menu),
                  GTK_MENU_SHELL(popup), std::make_shared<MenuChosen>(std::move(chosen)), nullptr,
                  scale_factor());
  build.build_some(std::numeric_limits<std::size_t>::max());
  gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(view_), nullptr);
  // An item is activated after its menu closed: the menu goes once that has run.
  g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add(
                         +[](gpointer widget) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(widget));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  if (at) {
    GdkRectangle point{static_cast<int>(at->first), static_cast<int>(at->second), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup), gtk_widget_get_window(GTK_WIDGET(view_)), &point,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
  }
}

namespace {

bool same_menu(const std::shared_ptr<const MenuView>& one,
               const std::shared_ptr<const MenuView>& other) {
  return one == other || (one && other && *one == *other);
}

}  // namespace

void GtkNativeWindow::set_menu_bar(std::optional<MenuView> menu, MenuChosen chosen) {
  std::shared_ptr<const MenuView> next =
      menu ? std::make_shared<const MenuView>(std::move(*menu)) : nullptr;
  bar_chosen_next_ = std::move(chosen);
  // The same menu again: the bar stays as it is (or as it is being built), its items
  // reporting to the new callback.
  if (!bar_rebuild_queued_ && same_menu(next, bar_menu_)) {
    *bar_chosen_ = bar_chosen_next_;
    return;
  }
  bar_menu_next_ = std::move(next);
  // Built when the loop is next idle: a change may come from one of the bar's own items.
  if (bar_rebuild_queued_) return;
  bar_rebuild_queued_ = true;
  ++work_tally().menu_bar_builds_under_way;
  g_idle_add(
      +[](gpointer self) -> gboolean {
        static_cast<GtkNativeWindow*>(self)->rebuild_menu_bar();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkNativeWindow::rebuild_menu_bar() {
  bar_rebuild_queued_ = false;
  --work_tally().menu_bar_builds_under_way;
  if (same_menu(bar_menu_next_, bar_menu_)) {
    *bar_chosen_ = bar_chosen_next_;
    return;
  }
  if (bar_build_source_ != 0) {
    g_source_remove(std::exchange(bar_build_source_, 0));
    --work_tally().menu_bar_builds_under_way;
  }
  std::unique_ptr<MenuPictures> earlier =
      bar_build_ ? std::move(bar_build_->pictures) : std::move(bar_pictures_);
  bar_build_.reset();
  if (bar_ != nullptr) {
    gtk_widget_destroy(bar_);
    bar_ = nullptr;
  }
  if (accelerators_ != nullptr) {
    gtk_window_remove_accel_group(window_, accelerators_);
    g_object_unref(accelerators_);
    accelerators_ = nullptr;
  }
  bar_menu_ = std::move(bar_menu_next_);
  if (!bar_menu_) return;
  if (box_ == nullptr) {
    g_object_ref(view_);
    gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    g_object_unref(view_);
    gtk_widget_show(box_);
  }
  accelerators_ = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accelerators_);
  bar_ = gtk_menu_bar_new();
  gtk_box_pack_start(GTK_BOX(box_), bar_, FALSE, FALSE, 0);
  gtk_widget_show(bar_);
  // The old bar's items keep the callback they had; the new one's share theirs.
  bar_chosen_ = std::make_shared<MenuChosen>(bar_chosen_next_);
  bar_build_ = std::make_unique<MenuBuild>(this, bar_menu_, GTK_MENU_SHELL(bar_), bar_chosen_,
                                           accelerators_, scale_factor());
  if (earlier) bar_build_->pictures->reuse(*earlier);
  // Below everything else of the loop: a call of the page takes several of its turns, each
  // of which would otherwise wait for a part of the build.
  ++work_tally().menu_bar_builds_under_way;
  bar_build_source_ = g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer self) -> gboolean {
        return static_cast<GtkNativeWindow*>(self)->build_menu_bar_some() ? G_SOURCE_CONTINUE
                                                                          : G_SOURCE_REMOVE;
      },
      this, nullptr);
}

bool GtkNativeWindow::build_menu_bar_some() {
  if (bar_build_->build_some(kMenuItemsPerTurn)) return true;
  bar_build_->pictures->drop_unused();
  bar_pictures_ = std::move(bar_build_->pictures);
  bar_build_.reset();
  bar_build_source_ = 0;
  --work_tally().menu_bar_builds_under_way;
  return false;
}

void GtkNativeWindow::act(PredefinedItem item, const nlohmann::json& about) {
  auto edit = [this](const char* command) {
    webkit_web_view_execute_editing_command(view_, command);
  };
  switch (item) {
    case PredefinedItem::Copy:
      return edit(WEBKIT_EDITING_COMMAND_COPY);
    case PredefinedItem::Cut:
      return edit(WEBKIT_EDITING_COMMAND_CUT);
    case PredefinedItem::Paste:
      return edit(WEBKIT_EDITING_COMMAND_PASTE);
    case PredefinedItem::SelectAll:
      return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case PredefinedItem::Undo:
      return edit(WEBKIT_EDITING_COMMAND_UNDO);
    case PredefinedItem::Redo:
      return edit(WEBKIT_EDITING_COMMAND_REDO);
    case PredefinedItem::Minimize:
      return gtk_window_iconify(window_);
    case PredefinedItem::Maximize:
      return gtk_window_is_maximized(window_) ? gtk_window_unmaximize(window_)
                                              : gtk_window_maximize(window_);
    case PredefinedItem::Fullscreen:
      return facts().fullscreen ? gtk_window_unfullscreen(window_) : gtk_window_fullscreen(window_);
    case PredefinedItem::CloseWindow:
    case PredefinedItem::Quit:
      // The only window: closing it ends the program.
      return gtk_window_close(window_);
    case PredefinedItem::About: {
      auto text = [&about](const char* key) {
        return about.is_object() && about.contains(key) && about[key].is_string()
                   ? about[key].get<std::string>()
                   : std::string();
      };
      std::string name = text("name"), version = text("version"), comments = text("comments"),
                  copyright = text("copyright"), website = text("website");
      gtk_show_about_dialog(window_, "program-name", name.empty() ? nullptr : name.c_str(),
                            "version", version.empty() ? nullptr : version.c_str(), "comments",
                            comments.empty() ? nullptr : comments.c_str(), "copyright",
                            copyright.empty() ? nullptr : copyright.c_str(), "website",
                            website.empty() ? nullptr : website.c_str(), nullptr);
      return;
    }
    default:
      return;
  }
}

}  // namespace hd::window
