// `NativeWindow` over GTK and WebKitGTK: window `main` and its web view as they are now,
// and the page's menus as GTK menus. On the GTK thread only; both widgets must outlive it.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "bridge/native_window.h"
#include "gtk/menu_build.h"

namespace hd::window {

class GtkNativeWindow : public NativeWindow {
 public:
  void attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
  }

  WindowFacts facts() override;
  std::vector<MonitorFacts> monitors() override;
  std::optional<std::pair<double, double>> cursor_position() override;
  void maximize() override;
  void unmaximize() override;
  void open_picker(const PickerOptions& options, std::function<void(shell::Answer)> done) override;
  bool toggle_inspector() override;
  void popup_menu(const MenuView& menu, std::optional<std::pair<double, double>> at,
                  MenuChosen chosen) override;
  void set_menu_bar(std::optional<MenuView> menu, MenuChosen chosen) override;
  void act(PredefinedItem item, const nlohmann::json& about) override;

  // The screen's scale, for the menus' pictures.
  int scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

 private:
  void rebuild_menu_bar();
  bool build_menu_bar_some();

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool picker_open_ = false;
  // The menu bar, once the page gave one: the view then sits in a box below it.
  GtkWidget* box_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkAccelGroup* accelerators_ = nullptr;
  // What the bar shows (or is being built to show), and what it is to show next.
  std::shared_ptr<const MenuView> bar_menu_, bar_menu_next_;
  // Shared by the bar's items: a bar kept for an unchanged menu takes the new callback.
  std::shared_ptr<MenuChosen> bar_chosen_ = std::make_shared<MenuChosen>();
  MenuChosen bar_chosen_next_;
  bool bar_rebuild_queued_ = false;
  std::unique_ptr<MenuBuild> bar_build_;
  guint bar_build_source_ = 0;
  // The pictures of the bar last built, for the next bar to reuse.
  std::unique_ptr<MenuPictures> bar_pictures_;
};

}  // namespace hd::window
