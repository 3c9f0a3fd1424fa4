// Not built yet: each answers a refusal until its commands land.
#include "commands.h"

namespace hd::shell {

Answer sign_in_command(ShellContext& /*context*/) { return Answer::refuse("This isn't available yet."); }
Answer cancel_sign_in_command(ShellContext& /*context*/) { return Answer::refuse("This isn't available yet."); }
Answer sign_out_command(ShellContext& /*context*/) { return Answer::refuse("This isn't available yet."); }

}  // namespace hd::shell
