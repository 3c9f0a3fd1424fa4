// Not built yet: each answers a refusal until its commands land.
#include "commands.h"

namespace hd::shell {

Answer open_site_command(ShellContext& /*context*/, const CommandArgs& /*args*/) { return Answer::refuse("This isn't available yet."); }
Answer open_folder_command(ShellContext& /*context*/, const CommandArgs& /*args*/) { return Answer::refuse("This isn't available yet."); }

}  // namespace hd::shell
