/*
 * Turns a signed envelope into a usable catalogue and keeps the last accepted one on disk. New and
 * saved envelopes go through the same verify_catalogue, so a file changed on disk gets no easier
 * path than a reply from the server. accept_catalogue adds the comparison with the saved list and
 * the write, in that order, so a refused list leaves the file alone.
 */
#include "catalogue/catalogue_cache.h"

#include <algorithm>
#include <limits>
#include <string>

#include "files/file_utils.h"
#include "state/folders.h"

namespace hd {
namespace {

// The payload is parsed only after open_envelope has accepted the envelope with this environment's
// key.
Result<Catalogue> open_catalogue(Environment environment, const Envelope& envelope) {
  ASSIGN_OR_RETURN(std::string payload,
                   open_envelope(envelope, kCatalogueFormat,
                                 environment_info(product(), environment).cataloguePublicKey));
  return read_json_text<Catalogue>(payload).with_context("payload JSON");
}

// With a margin of 300 and a saved time of 1000, a new list at 700 is accepted and one at 699 is
// refused.
bool is_newer_by_more_than_margin(std::int64_t saved_at, std::int64_t new_at) {
  // new_at + margin would overflow; no saved value can then be beyond it.
  if (new_at > std::numeric_limits<std::int64_t>::max() - kCatalogueRollbackMargin) return false;
  return saved_at > new_at + kCatalogueRollbackMargin;
}

}  // namespace

Result<Catalogue> verify_catalogue(Environment environment, const Envelope& envelope) {
  ASSIGN_OR_RETURN(Catalogue catalogue,
                   open_catalogue(environment, envelope)
                       .with_context("the game list did not pass its security check"));
  std::string_view name = environment_name(environment);
  // An envelope can open correctly and still carry another environment's list or another version,
  // so both are compared with what is expected.
  if (catalogue.v != 1 || catalogue.env != name) {
    return Error("the game list is for " + catalogue.env + " (v" + std::to_string(catalogue.v) +
                 "), not " + std::string(name));
  }
  // One bad game is removed and the rest of the list stays usable; the result may be empty.
  std::erase_if(catalogue.games, [](const Game& game) { return !validate_game(game); });
  std::stable_sort(catalogue.games.begin(), catalogue.games.end(),
                   [](const Game& a, const Game& b) {
                     if (a.sort != b.sort) return a.sort < b.sort;
                     return a.id < b.id;
                   });
  return catalogue;
}

Result<Catalogue> accept_catalogue(Environment environment, const Envelope& envelope) {
  ASSIGN_OR_RETURN(Catalogue catalogue, verify_catalogue(environment, envelope));
  // A saved file that is missing or fails its checks gives no value here, so it cannot block a new
  // list.
  std::optional<Catalogue> saved = load_saved_catalogue(environment);
  if (saved && is_newer_by_more_than_margin(saved->at, catalogue.at)) {
    return Error("the saved game list is newer");
  }
  std::string text = write_envelope_json(envelope);
  // An unchanged list is not written (and flushed) again at every start.
  Result<std::string> stored = read_file(catalogue_cache_path(environment));
  // A failed read, as on the first run, counts as a difference and leads to a write. If that write
  // fails, the caller gets the error and not the catalogue.
  if (!stored.ok() || *stored != text) {
    RETURN_IF_ERROR(write_file_atomic(catalogue_cache_path(environment), text));
  }
  return catalogue;
}

std::optional<Catalogue> load_saved_catalogue(Environment environment) {
  // Far above the game list of any studio; a larger file is not read.
  constexpr std::uint64_t kMaxSavedCatalogueBytes = 64ull << 20;
  Result<std::string> text = read_file(catalogue_cache_path(environment), kMaxSavedCatalogueBytes);
  if (!text.ok()) return std::nullopt;
  Result<Envelope> envelope = read_envelope_json(*text);
  if (!envelope.ok()) return std::nullopt;
  Result<Catalogue> catalogue = verify_catalogue(environment, *envelope);
  if (!catalogue.ok()) return std::nullopt;
  return std::move(catalogue).value();
}

}  // namespace hd
