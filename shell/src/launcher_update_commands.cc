// Not built yet: each answers a refusal until its commands land.
#include "commands.h"

namespace hd::shell {

Answer check_launcher_update_command(ShellContext& /*context*/) { return Answer::refuse("This isn't available yet."); }
Answer install_launcher_update_command(ShellContext& /*context*/) { return Answer::refuse("This isn't available yet."); }

}  // namespace hd::shell
