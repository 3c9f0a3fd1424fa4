// Whether a signed catalogue can be trusted, and the last trusted one on disk (one file
// per environment), so the launcher starts with a library even when it is offline.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "catalogue/catalogue.h"
#include "envelope/envelope.h"
#include "errors/result.h"
#include "product/product.h"

namespace hd {

// The format text of every catalogue envelope, in both environments.
inline constexpr std::string_view kCatalogueFormat = "qmw-catalogue";

// A saved catalogue refuses a new one only when its `at` is ahead by more than this.
inline constexpr std::int64_t kCatalogueRollbackMargin = 300;

// Checks the envelope against the environment's catalogue key and reads its payload;
// keeps the games that pass `validate_game`, ordered by `sort`, then by `id`. Errors:
// "the game list did not pass its security check" over the envelope's or the payload's
// error ("payload JSON" over the reader's); "the game list is for {env} (v{v}), not {name}"
// for another version or environment. Touches no file.
Result<Catalogue> verify_catalogue(Environment environment, const Envelope& envelope);

// `verify_catalogue`, then refuses a catalogue older than the saved one ("the saved game
// list is newer"), then saves the envelope as signed. On success the environment's saved
// catalogue file holds `envelope`; on failure the file is as it was.
Result<Catalogue> accept_catalogue(Environment environment, const Envelope& envelope);

// The saved catalogue of the environment, checked again; none when it is missing,
// unreadable or no longer passes the check. Never reports an error.
std::optional<Catalogue> load_saved_catalogue(Environment environment);

}  // namespace hd
