// The windowed program's built-in configuration: product name, version and identifier,
// the one window `main`, the page's security policy, the window icon and the embedded
// files. Built once at start (`build_app_context`) from the product description and the
// embedded table, never read from disk, never changed; plain data with no GTK.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.h"

namespace hd::window {

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgba&) const = default;
};

struct WindowSettings {
  std::string label;
  std::string title;
  std::string start_page;  // a key of the asset table
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  bool resizable = true, maximizable = true, minimizable = true;
  bool decorated = true;
  bool dark_frame = true;
  Rgba background;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::string security_policy;        // before completion with the page's hashes
  std::string_view default_icon_png;  // empty when the program carries none
  AssetTable assets;

  const WindowSettings& main_window() const { return windows.front(); }
};

// Fills every value from the product description and the build; reads nothing else.
AppContext build_app_context(AssetTable assets);

// "#rrggbb" as an opaque colour; none for anything else.
std::optional<Rgba> parse_hex_colour(std::string_view text);

// The program's window icon (a PNG), embedded at build time.
std::string_view window_icon_png();

}  // namespace hd::window
