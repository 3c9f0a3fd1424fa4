// Not built yet: each answers a refusal until its commands land.
#include "commands.h"

namespace hd::shell {

Answer check_update_command(ShellContext& /*context*/, const CommandArgs& /*args*/) { return Answer::refuse("This isn't available yet."); }
Answer rollback_command(ShellContext& /*context*/, const CommandArgs& /*args*/) { return Answer::refuse("This isn't available yet."); }
Answer uninstall_command(ShellContext& /*context*/, const CommandArgs& /*args*/) { return Answer::refuse("This isn't available yet."); }

}  // namespace hd::shell
