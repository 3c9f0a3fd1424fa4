// The answer to the question whether to remove the earlier launcher.
#include <exception>

#include "app/legacy_takeover.h"
#include "commands.h"
#include "errors/user_message.h"
#include "view.h"

namespace hd::shell {

Answer answer_legacy_command(ShellContext& context, bool remove) {
  AppState& state = *context.state;
  if (remove) {
    // No lock while the uninstaller runs: other commands go on meanwhile.
    Status removed = Error("the old launcher's uninstaller did not finish");
    try {
      removed = run_legacy_uninstaller();
    } catch (const std::exception& error) {
      removed =
          Error(std::string("the old launcher's uninstaller did not finish: ") + error.what());
    }
    // Not recorded: the question stays open for another try.
    if (!removed.ok()) return Answer::refuse(command_error(removed.error()));
  }
  {
    auto core = state.core();
    core->app.settings.legacy_uninstall_answered = true;
    // A failed save keeps the answer for this run only.
    (void)write_settings(core->app.settings);
  }
  return Answer::of(build_view(state));
}

}  // namespace hd::shell
