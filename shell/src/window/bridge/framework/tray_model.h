// The tray icons the page makes through the framework's tray module: each held by resource
// id and by its own id, with the page callback its clicks go to, its look, the menu it
// shows and its handle on the desktop's tray. An icon lasts until the page removes it by
// id or a new document is shown. No D-Bus; on the bridge's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge/framework/desktop_tray.h"
#include "bridge/framework/menu_model.h"
#include "bridge/framework/resource_table.h"

namespace hd::window {

struct TrayIcon : Resource {
  std::string id;
  std::int64_t handler = 0;
  std::shared_ptr<const Image> icon;
  std::optional<std::string> tooltip, title, temp_dir_path;
  bool visible = true;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
  std::shared_ptr<MenuNode> menu;
  std::unique_ptr<DesktopTrayIcon> shown;

  TrayLook look() const {
    TrayLook look{icon, tooltip, title, visible, menu_on_left_click, std::nullopt};
    if (menu) look.menu = view_of(*menu);
    return look;
  }
};

// The icons one document may show at once: each is a bus connection, and so a file
// descriptor, of its own (the tray host drops an icon when its connection closes). A
// launcher shows one; eight leave room while keeping a page far from the process's
// descriptor limit.
inline constexpr std::size_t kMaxTrayIcons = 8;

struct TrayState {
  std::map<std::string, std::shared_ptr<TrayIcon>> by_id;

  // An id for an icon the page gave none: "1", "2", ...
  std::string next_id() { return std::to_string(next_id_++); }

 private:
  std::uint64_t next_id_ = 1;
};

}  // namespace hd::window
