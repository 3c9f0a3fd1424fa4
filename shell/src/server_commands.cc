// Not built yet: each answers a refusal until its commands land.
#include "commands.h"

namespace hd::shell {

Answer server_status_command(ShellContext& /*context*/, const CommandArgs& /*args*/) { return Answer::refuse("This isn't available yet."); }
Answer news_command(ShellContext& /*context*/) { return Answer::refuse("This isn't available yet."); }

}  // namespace hd::shell
