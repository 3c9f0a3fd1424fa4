// Bringing the `App`'s catalogue up to date with the server.
#pragma once

#include "app/app.h"
#include "errors/result.h"

namespace hd {

enum class RefreshOutcome {
  Online,   // a new catalogue was accepted and is the `App`'s catalogue now
  Offline,  // the server gave none; the `App` goes on with the catalogue it holds
};

// Fetches the signed catalogue; a 401 drops the sign-in (token and stored entry) and the
// request is made once more signed out. When no catalogue arrives the answer is Offline
// if the `App` holds one, else the request's `ApiError` unchanged. An arriving catalogue
// is accepted (check, environment, no older than the saved one, saved), replaces the
// `App`'s, and the earlier launcher's installs it lists are taken over. A catalogue that
// is not accepted is an error even when the `App` holds one; the `App` keeps its own.
// Blocks the calling thread; the caller holds the `App` throughout.
Result<RefreshOutcome> refresh_catalogue(App& app);

}  // namespace hd
