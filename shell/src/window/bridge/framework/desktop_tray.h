// What the tray commands need of the desktop's tray, without naming D-Bus: icons that
// show a look (picture, tooltip, title, menu) while they exist and report clicks on
// themselves and on their menu items. The StatusNotifier tray implements it; the
// bridge's unit tests use a scripted one. Every member is called, and every callback
// runs, on the window thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/framework/image_resource.h"
#include "bridge/framework/menu_model.h"
#include "errors/result.h"

namespace hd::window {

struct TrayLook {
  std::shared_ptr<const Image> icon;  // none: the tray shows the app's own icon
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  bool visible = true;
  // A left click opens the menu (when there is one) instead of being reported.
  bool menu_on_left_click = true;
  std::optional<MenuView> menu;
};

enum class TrayButton { Left, Middle, Right };

struct TrayCallbacks {
  // A click at a point of the screen, in device pixels.
  std::function<void(TrayButton button, double x, double y)> clicked;
  // The id of the menu item chosen, ready-made ones included.
  std::function<void(const std::string& item_id)> chosen;
};

class DesktopTrayIcon {
 public:
  // Takes the icon off the desktop.
  virtual ~DesktopTrayIcon() = default;
  virtual void show(const TrayLook& look) = 0;
};

class DesktopTray {
 public:
  virtual ~DesktopTray() = default;
  // An icon shown as `look` for as long as the handle lives; it appears once the
  // desktop's tray host runs. Fails when the desktop's message bus cannot be reached.
  virtual Result<std::unique_ptr<DesktopTrayIcon>> add(const std::string& id, const TrayLook& look,
                                                       TrayCallbacks callbacks) = 0;
};

}  // namespace hd::window
