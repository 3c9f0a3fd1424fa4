// Not built yet: each answers a refusal until its commands land.
#include "commands.h"

namespace hd::shell {

Answer start_install_command(ShellContext& /*context*/, const CommandArgs& /*args*/) { return Answer::refuse("This isn't available yet."); }
Answer pause_install_command(ShellContext& /*context*/, const CommandArgs& /*args*/) { return Answer::refuse("This isn't available yet."); }
Answer cancel_install_command(ShellContext& /*context*/) { return Answer::refuse("This isn't available yet."); }

}  // namespace hd::shell
