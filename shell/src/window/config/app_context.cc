/*
 * Assembles the configuration the window starts from, joining the product description with fixed
 * sizes and the embedded policy, icon and files. The asset table is moved in, so the context owns
 * it, while the icon is only a view of embedded bytes. The background comes from the branding when
 * it holds a readable colour, else from a constant.
 */
#include "config/app_context.h"

#include <charconv>

#include "config/embedded_ui.h"
#include "product/product.h"

std::string_view hearthdock_window_icon_png();

namespace hd::window {
namespace {

constexpr Rgba kFallbackBackground{0x12, 0x13, 0x15, 255};

Rgba branding_background(const Product& product) {
  const nlohmann::json& colours =
      product.branding.is_object() && product.branding.contains("colors")
          ? product.branding["colors"]
          : nlohmann::json();
  // Each level is checked before it is indexed, because `[]` on a const json object needs the key
  // to exist.
  if (colours.is_object() && colours.contains("bg") && colours["bg"].is_string()) {
    if (auto colour = parse_hex_colour(colours["bg"].get<std::string>())) return *colour;
  }
  return kFallbackBackground;
}

}  // namespace

std::optional<Rgba> parse_hex_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint8_t channels[3];
  for (int i = 0; i < 3; ++i) {
    const char* first = text.data() + 1 + 2 * i;
    auto [end, error] = std::from_chars(first, first + 2, channels[i], 16);
    // `from_chars` stops at the first non-hex character without an error, so the end is checked
    // too: in `#1g0000` it reads 1, stops at `g`, and the colour is refused.
    if (error != std::errc() || end != first + 2) return std::nullopt;
  }
  return Rgba{channels[0], channels[1], channels[2], 255};
}

std::string_view window_icon_png() { return hearthdock_window_icon_png(); }

AppContext build_app_context(AssetTable assets) {
  const Product& product = hd::product();
  AppContext context;
  context.product_name = product.name;
  context.version = product.version;
  context.identifier = product.ids.bundleIdentifier;

  WindowSettings main;
  main.label = "main";
  main.title = product.name;
  main.start_page = "/index.html";
  main.width = 1180;
  main.height = 740;
  main.min_width = 960;
  main.min_height = 600;
  main.background = branding_background(product);
  context.windows.push_back(std::move(main));

  context.security_policy = std::string(embedded_security_policy());
  context.default_icon_png = window_icon_png();
  context.assets = std::move(assets);
  return context;
}

}  // namespace hd::window
