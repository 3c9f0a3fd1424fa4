// What the framework commands need of window `main` and its web view, without naming GTK:
// a snapshot of the window's state, its monitors and the pointer, and the few things the
// page may make the window do (maximize, pick files or a folder, show a menu, act on a
// ready-made menu item). The GTK window implements it; the bridge's unit tests use a scripted
// one. Every member is called on the window thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "bridge/framework/menu_model.h"
#include "bridge/framework/picker_options.h"

namespace hd::window {

struct PixelPoint {
  int x = 0, y = 0;
};

struct PixelSize {
  int width = 0, height = 0;
};

struct PixelRect {
  PixelPoint position;
  PixelSize size;
};

// Sizes and positions in device pixels unless a field says otherwise.
struct WindowFacts {
  std::string title;
  bool maximized = false, minimized = false, fullscreen = false;
  bool focused = false, visible = false, resizable = false, decorated = false;
  bool closable = true, always_on_top = false, enabled = true;
  int scale_factor = 1;
  PixelSize inner_size;       // the web view's area
  PixelSize outer_size;       // the window's, its frame (title bar, borders) included
  PixelPoint inner_position;  // the web view's area on the screen
  PixelPoint outer_position;  // the window's frame on the screen
  PixelPoint view_position;   // the web view's within the window
};

struct MonitorFacts {
  std::optional<std::string> name;
  PixelRect area;       // device pixels
  PixelRect work_area;  // device pixels
  double scale_factor = 1;
  bool primary = false;
  bool current = false;  // holds the larger part of window `main`
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual WindowFacts facts() = 0;
  virtual std::vector<MonitorFacts> monitors() = 0;
  // The pointer in device pixels of the screen; none when no pointer is known.
  virtual std::optional<std::pair<double, double>> cursor_position() = 0;

  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  // The native file or folder picker, modal to the window; one at a time: while one is
  // open another is refused at once. `done` runs once on the window thread with the
  // path (a list of paths with `multiple`), null when the user closed it, or a refusal.
  virtual void open_picker(const PickerOptions& options,
                           std::function<void(shell::Answer)> done) = 0;
  // Opens the view's inspector, or closes it when open; false in a build without one.
  virtual bool toggle_inspector() = 0;

  // Called with the id of a menu item the user chose; ready-made items act on their own
  // and are not reported.
  using MenuChosen = std::function<void(const std::string& id)>;
  // Shows `menu` at `at` (logical pixels within the web view), or at the pointer.
  virtual void popup_menu(const MenuView& menu, std::optional<std::pair<double, double>> at,
                          MenuChosen chosen) = 0;
  // Puts `menu` above the web view as the window's menu bar, or removes the bar (none).
  virtual void set_menu_bar(std::optional<MenuView> menu, MenuChosen chosen) = 0;
  // What a ready-made item chosen in a menu the window does not show (a tray's) does.
  virtual void act(PredefinedItem item, const nlohmann::json& about) = 0;
};

}  // namespace hd::window
