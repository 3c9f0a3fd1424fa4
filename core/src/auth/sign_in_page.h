// The small pages the sign-in shows in the browser when it comes back to the launcher.
#pragma once

#include <string>
#include <string_view>

#include "product/product.h"

namespace hd {

// The product's mark, a 140 by 140 SVG drawing.
std::string_view product_mark_svg();

// "&", "<" and ">" as entities; quotes stay (texts are only placed as element content).
std::string escape_html(std::string_view text);

// One line of HTML: the mark, the product name, `title` as the heading and `text` below,
// in the branding's colours ("#111", "#eee", "#ea4" where the branding gives no string).
std::string sign_in_page(std::string_view title, std::string_view text);
std::string sign_in_page(const Product& product, std::string_view title, std::string_view text);

// A complete HTTP/1.1 200 reply carrying `body` as an uncached HTML page.
std::string html_reply(std::string_view body);

}  // namespace hd
