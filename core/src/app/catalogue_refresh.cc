/*
 * Requests the catalogue, retries once signed out if the sign-in is refused, and puts an accepted
 * catalogue into the `App`. Only a failed request can fall back to the catalogue already held.
 */
#include "app/catalogue_refresh.h"

#include <utility>

#include "api/token_store.h"
#include "app/legacy_takeover.h"
#include "catalogue/catalogue_cache.h"
#include "envelope/envelope.h"

namespace hd {
namespace {

constexpr const char* kCataloguePath = "/launcher/catalogue";

bool is_refused_sign_in(const Error& error) {
  const ApiError* api = error.find<ApiError>();
  return api != nullptr && api->variant == ApiError::Variant::Api && api->status == 401;
}

}  // namespace

Result<RefreshOutcome> refresh_catalogue(App& app) {
  Result<Envelope> envelope = api_request<Envelope>(app.api, HttpMethod::Get, kCataloguePath);
  // The retry happens once: a second 401 is handled below like any other failed request, so this
  // cannot loop.
  if (!envelope.ok() && is_refused_sign_in(envelope.error())) {
    (void)set_token(app.api, app.environment(), std::nullopt);
    envelope = api_request<Envelope>(app.api, HttpMethod::Get, kCataloguePath);
  }
  if (!envelope.ok()) {
    if (app.catalogue) return RefreshOutcome::Offline;
    return std::move(envelope).error();
  }

  ASSIGN_OR_RETURN(Catalogue catalogue, accept_catalogue(app.environment(), *envelope));
  app.catalogue = std::move(catalogue);
  import_legacy_installs(app);
  return RefreshOutcome::Online;
}

}  // namespace hd
