// The product's two drawings for the page: the logo on its tile, and the bare mark for the
// page header (the page swaps the mark's fill for its text colour to follow the theme).
#pragma once

#include <string>

namespace hd::shell {

// View box 0 0 140 140: the mark on a rounded tile, the letter cut in the tile's colour.
const std::string& product_logo_svg();

// View box 24 8 74 98: the mark alone, the letter an even-odd hole.
const std::string& product_header_mark_svg();

}  // namespace hd::shell
