// Not built yet: each answers a refusal until its commands land.
#include "commands.h"

namespace hd::shell {

Answer save_settings_command(ShellContext& /*context*/, const CommandArgs& /*args*/) { return Answer::refuse("This isn't available yet."); }
Answer save_game_settings_command(ShellContext& /*context*/, const CommandArgs& /*args*/) { return Answer::refuse("This isn't available yet."); }

}  // namespace hd::shell
