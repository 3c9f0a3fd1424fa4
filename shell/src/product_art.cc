/*
 * Builds two SVG texts from the same outlines and colours, each put together on its first call and
 * kept, so the references handed out stay good while the program runs.
 */
#include "product_art.h"

#include "product/product.h"

namespace hd::shell {
namespace {

constexpr const char* kGold = "#c9a24a";
constexpr const char* kTile = "#121315";

// A shield, and the letter "Q" (a ring and its tail) inside it.
constexpr const char* kShield = "M61 10L96 24V58C96 82 80 98 61 104C42 98 26 82 26 58V24Z";
constexpr const char* kLetter =
    "M61 34A20 20 0 1 0 61 74A20 20 0 1 0 61 34ZM61 43A11 11 0 1 1 61 65A11 11 0 1 1 61 43Z"
    "M74 71L80 65L88 75L82 81Z";

std::string label() {
  // The product name is ASCII text of our own; still keep it safe inside an attribute.
  std::string name;
  // Each character is escaped once as it is copied, so the "&" of an added "&lt;" is not escaped
  // again.
  for (char c : product().name) {
    switch (c) {
      case '&':
        name += "&amp;";
        break;
      case '<':
        name += "&lt;";
        break;
      case '"':
        name += "&quot;";
        break;
      default:
        name += c;
    }
  }
  return name;
}

}  // namespace

// The shift by 9 and 13 centres the shield: it spans x 26 to 96 and y 10 to 104, so its middle
// (61, 57) lands on (70, 70).
const std::string& product_logo_svg() {
  static const std::string logo =
      std::string(
          "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 140 140\" role=\"img\" "
          "aria-label=\"") +
      label() + "\"><rect width=\"140\" height=\"140\" rx=\"30\" fill=\"" + kTile +
      "\"/><g transform=\"translate(9 13)\"><path d=\"" + kShield + "\" fill=\"" + kGold +
      "\" stroke=\"" + kGold + "\" stroke-width=\"4\" stroke-linejoin=\"round\"/><path d=\"" +
      kLetter + "\" fill=\"" + kTile + "\" fill-rule=\"evenodd\"/></g></svg>";
  return logo;
}

// Shield and letter form one path here, so even-odd counts both: a point on the ring lies inside
// two outlines and stays open, the ring's centre lies inside three and is filled.
const std::string& product_header_mark_svg() {
  static const std::string mark =
      std::string(
          "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"24 8 74 98\" role=\"img\" "
          "aria-label=\"") +
      label() + "\"><path d=\"" + kShield + kLetter + "\" fill=\"" + kGold +
      "\" fill-rule=\"evenodd\"/></svg>";
  return mark;
}

}  // namespace hd::shell
