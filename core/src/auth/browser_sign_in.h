// The browser sign-in: a loopback redirect with a PKCE challenge.
//
//   ASSIGN_OR_RETURN(PendingSignIn pending, begin_sign_in(environment));  // short
//   open the browser at pending.address                                   // the caller's step
//   ASSIGN_OR_RETURN(std::string token,
//                    finish_sign_in(std::move(pending), api_copy, cancel)); // up to 600 s
//   RETURN_IF_ERROR(set_token(app_api, environment, token));               // short
//
// Only the first and last steps touch shared state, so a caller holds its lock around
// them alone and waits with a copy of its `ApiClient`.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "api/api_client.h"
#include "auth/pkce.h"
#include "errors/result.h"
#include "platform/loopback_listener.h"
#include "product/product.h"
#include "util/cancel_signal.h"

namespace hd {

inline constexpr std::chrono::milliseconds kSignInWait = std::chrono::seconds(600);

struct PendingSignIn {
  LoopbackListener listener;  // already queueing connections; closed with the record
  Pkce pkce;
  std::string redirect;  // "http://127.0.0.1:{port}/callback"
  std::string address;   // the sign-in page to open in the browser
};

// Binds the listener (failure: "open a local port for sign-in" over the system's error),
// makes the PKCE values and the address "{site}/launcher/signin?challenge=..&redirect_uri=..
// &state=.." on the environment's site.
Result<PendingSignIn> begin_sign_in(Environment environment);

// Waits for the browser to come back to the redirect, answers it with a page, and trades
// the code for a sign-in token with POST "/launcher/token" through `client`.
//
// The wait ends with `SignInError::TimedOut` after `wait_limit`, with
// `SignInError::Cancelled` once `cancel` is given (also when given before the call; null:
// never), whatever a connection is doing. Connections are served one at a time: another
// path gets a 404 and the wait goes on; a connection that sends nothing usable, or a
// redirect without code or state, is closed and the wait goes on; "error" in the redirect
// is `Cancelled`; another state is `StateMismatch`. The exchange's failure is its
// `ApiError`, as is a reply without a non-empty string "token" (Network "unexpected
// reply: ..."), so the token returned is never empty. The listener is closed on return.
// Blocks the calling thread.
Result<std::string> finish_sign_in(PendingSignIn pending, ApiClient client,
                                   std::shared_ptr<const CancelSignal> cancel,
                                   std::chrono::milliseconds wait_limit = kSignInWait);

// "{site}/launcher/signin" with the query of the sign-in, for `begin_sign_in`.
Result<std::string> sign_in_address(std::string_view site, const Pkce& pkce,
                                    std::string_view redirect);

}  // namespace hd
