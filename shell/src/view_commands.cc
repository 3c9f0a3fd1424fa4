// Not built yet: each answers a refusal until its commands land.
#include "commands.h"

namespace hd::shell {

Answer get_product_command() { return Answer::refuse("This isn't available yet."); }
Answer get_view_command(ShellContext& /*context*/) { return Answer::refuse("This isn't available yet."); }
Answer refresh_command(ShellContext& /*context*/) { return Answer::refuse("This isn't available yet."); }

}  // namespace hd::shell
