// sign_in, cancel_sign_in and sign_out.
//
// The browser sign-in waits for the player for up to ten minutes, so it holds `core` only
// in short spells (start, copy of the API client, storing the token) and waits with its
// own copy of the client. The codes, the verifier and the token stay inside the core's
// sign-in steps and the credential store: nothing here logs, emits or answers them.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/token_store.h"
#include "app/catalogue_refresh.h"
#include "auth/browser_sign_in.h"
#include "commands.h"
#include "view.h"

namespace hd::shell {
namespace {

constexpr const char* kBrowserRefusal =
    "Couldn't open your web browser. Set a default browser in Windows settings and try again.";

Result<PendingSignIn> begin_under_core(AppState& state) {
  auto core = state.core();
  return begin_sign_in(core->app.environment());
}

ApiClient copy_api_client(AppState& state) {
  auto core = state.core();
  return core->app.api;
}

// Puts the attempt's handle into the slot. An attempt it replaces is told to stop: it
// could no longer be cancelled, and its listener would otherwise stay open until its
// deadline.
void claim_slot(AppState& state, const std::shared_ptr<CancelSignal>& handle) {
  auto slot = state.sign_in();
  if (*slot && *slot != handle) (*slot)->signal();
  *slot = handle;
}

// Empties the slot only while it still holds this attempt's handle, so a finishing
// attempt never drops a newer one's.
void release_slot(AppState& state, const std::shared_ptr<CancelSignal>& handle) {
  auto slot = state.sign_in();
  if (*slot == handle) slot->reset();
}

Status store_token_under_core(AppState& state, std::string token) {
  auto core = state.core();
  return set_token(core->app.api, core->app.environment(), std::move(token));
}

}  // namespace

Answer sign_in_command(ShellContext& context) {
  AppState& state = *context.state;
  Result<PendingSignIn> pending = begin_under_core(state);
  if (!pending.ok()) return Answer::refuse(command_error(pending.error()));

  if (!context.url_opener->open_url(pending->address).ok()) {
    return Answer::refuse(kBrowserRefusal);
  }
  std::shared_ptr<CancelSignal> handle = CancelSignal::create();
  claim_slot(state, handle);
  ApiClient client = copy_api_client(state);

  Result<std::string> token =
      finish_sign_in(std::move(pending).value(), std::move(client), handle, context.sign_in_wait);
  release_slot(state, handle);
  if (!token.ok()) return Answer::refuse(command_error(token.error()));

  Status stored = store_token_under_core(state, std::move(token).value());
  if (!stored.ok()) return Answer::refuse(command_error(stored.error()));

  (void)context.host->unminimize_main();
  (void)context.host->focus_main();
  return Answer::of(refresh_view(state));
}

Answer cancel_sign_in_command(ShellContext& context) {
  AppState& state = *context.state;
  auto slot = state.sign_in();
  std::shared_ptr<CancelSignal> handle = std::move(*slot);
  slot->reset();
  if (handle) handle->signal();
  return Answer::null();
}

Answer sign_out_command(ShellContext& context) {
  AppState& state = *context.state;
  {
    auto core = state.core();
    // Whatever the server answers, this machine forgets the sign-in.
    hd::sign_out(core->app.api);
    (void)set_token(core->app.api, core->app.environment(), std::nullopt);
    // Neither outcome changes `offline`: a failed refresh keeps the catalogue held.
    (void)refresh_catalogue(core->app);
  }
  return Answer::of(build_view(state));
}

}  // namespace hd::shell
