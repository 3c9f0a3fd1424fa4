// The web addresses `open_site` may open, made from a link text of the product or of a
// game. Pure functions of their inputs; they never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "product/product.h"

namespace hd::shell {

// Whether the text holds, raw, a character that a browser or an opener in between may
// read as the end of an address, or that a shown address hides or shows as a plain space:
// a space of any kind (U+0020, U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F, U+3000),
// a C0 or C1 control, DEL, the line and paragraph separators, a format character (the
// bidirectional marks, embeddings, overrides and isolates, the zero-width characters,
// U+FEFF, the tags and the rest of Cf), or another character that draws nothing (fillers,
// variation selectors). A serialised address carries all of them percent-encoded. The one
// rule for every address the launcher hands on.
bool holds_space_or_control(std::string_view address);

// The first such character of the text, for a refusal that names it; none when it holds
// none. A byte outside a whole UTF-8 sequence is judged, and given, as a code point alone.
std::optional<char32_t> first_space_or_control(std::string_view address);

// At least eight bytes whose first eight are exactly "https://"; "http://" is not.
bool is_absolute_address(std::string_view address);

// The base a game's relative link texts are joined to: its `siteStaging` in staging when
// that is not empty, else its `site`.
std::string game_link_base(const Game& game, Environment environment);

// Every byte outside the unreserved characters (letters, digits, '-', '.', '_', '~') as
// "%XX", so a slug can only ever be one piece of a path.
std::string percent_encode(std::string_view text);

// The address of a link text: the text itself when absolute, else `base` followed
// directly by it; every "{slug}" replaced by the encoded slug when one is given. None when
// the result is not absolute or holds a space or a control character: such an address is
// never handed to the browser.
std::optional<std::string> site_address(std::string_view text, std::string_view base,
                                        const std::optional<std::string>& slug);

}  // namespace hd::shell
