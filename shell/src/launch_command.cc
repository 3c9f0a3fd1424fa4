// Not built yet: each answers a refusal until its commands land.
#include "commands.h"

namespace hd::shell {

Answer launch_command(ShellContext& /*context*/, const CommandArgs& /*args*/) { return Answer::refuse("This isn't available yet."); }

}  // namespace hd::shell
