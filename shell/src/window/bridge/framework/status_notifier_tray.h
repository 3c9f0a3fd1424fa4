// The desktop's tray over the freedesktop StatusNotifierItem protocol on the session bus.
// Each icon is an `org.kde.StatusNotifierItem` object with its menu as a
// `com.canonical.dbusmenu` object, on a bus connection of its own under a name of the
// protocol's form, so that the tray host drops the icon as soon as that connection closes;
// it registers with the `org.kde.StatusNotifierWatcher` whenever one runs (at once, or
// when one starts later). Pictures travel as pixels (icon) and PNG bytes (menu items), so
// nothing is written to disk. Without a tray host on the desktop nothing is shown.
//
// On the window thread, the owner of GLib's default main context. The bus's own thread
// takes each call in and hands it to the window thread, a few per turn of its loop, each
// peer's in turn; past a small number of one peer's waiting it refuses that peer's calls at
// once, so a program flooding an icon neither holds the window, nor grows memory, nor has
// the desktop's own calls refused. Clicks on the icon and its items are replied to on the
// bus's thread and reach the window's coalesced, one per button and one per item. Every call does
// work bounded by the menu's bounds, and no reply is larger or nests deeper than D-Bus carries: the
// bus would drop the icon with the connection that sent it. The callbacks run on the window thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bridge/framework/desktop_tray.h"

namespace hd::window {

class StatusNotifierTray : public DesktopTray {
 public:
  // `app_icon_name` is the icon theme's name of the app's own icon, shown while the page
  // gives none; `app_name` is the icon's title while the page gives none.
  StatusNotifierTray(std::string app_icon_name, std::string app_name)
      : app_icon_name_(std::move(app_icon_name)), app_name_(std::move(app_name)) {}

  Result<std::unique_ptr<DesktopTrayIcon>> add(const std::string& id, const TrayLook& look,
                                               TrayCallbacks callbacks) override;

 private:
  std::string app_icon_name_;
  std::string app_name_;
  std::uint64_t icons_made_ = 0;
};

}  // namespace hd::window
