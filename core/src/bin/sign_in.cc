// "signin" and "signout".
#include <cstdio>

#include "api/token_store.h"
#include "app/catalogue_refresh.h"
#include "auth/browser_sign_in.h"
#include "bin/cli.h"
#include "platform/process.h"

namespace hd::cli {

Status sign_in(App& app, const Options& options) {
  ASSIGN_OR_RETURN(PendingSignIn pending, begin_sign_in(app.environment()));
  // Printed before the browser starts, so the address can be opened by hand at once.
  std::printf("SIGNIN_URL %s\n", pending.address.c_str());
  std::fflush(stdout);
  if (!options.no_browser) (void)open_with_desktop(pending.address);
  ASSIGN_OR_RETURN(std::string token, finish_sign_in(std::move(pending), app.api, nullptr));
  RETURN_IF_ERROR(set_token(app.api, app.environment(), token));
  std::printf("Signed in.\n");
  std::fflush(stdout);
  return ok_status();
}

Status sign_out(App& app) {
  hd::sign_out(app.api);
  (void)set_token(app.api, app.environment(), std::nullopt);
  (void)refresh_catalogue(app);
  return ok_status();
}

}  // namespace hd::cli
