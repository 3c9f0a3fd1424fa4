// The handlers of the command table, one group per file. Each is bound once in the
// dispatcher's table, where its name, its pool and one argument key per parameter after the
// context stand together; a handler gets its arguments already checked and read, and
// answers once.
//
// Locks while waiting (see app_state.h for the order): a handler may hold `core` across a
// network, disk or child-process wait, and nothing else. `control`, `sign_in`, `running`
// and `installing` are held only for a check, a copy or an update, so the steering
// commands, which take nothing but `control` or `sign_in`, are never kept waiting by
// another command or by an install. A handler that waits for `core` without holding it
// (everything but the steering commands) may wait as long as an install runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "answer.h"
#include "app_state.h"
#include "shell_context.h"

namespace hd::shell {

// The rest of a command whose first step runs on the thread that received the call; it
// runs on the waiting pool.
using CommandRest = std::function<Answer()>;

// view_commands.cc
Answer get_product_command();
Answer get_view_command(ShellContext& context);
Answer refresh_command(ShellContext& context);
// sign_in_commands.cc: `sign_in` waits for the browser holding no lock.
Answer sign_in_command(ShellContext& context);
Answer cancel_sign_in_command(ShellContext& context);
Answer sign_out_command(ShellContext& context);
// server_commands.cc
Answer server_status_command(ShellContext& context, const std::string& game);
Answer news_command(ShellContext& context);
// settings_commands.cc
Answer save_settings_command(ShellContext& context, std::optional<std::uint64_t> bandwidth_limit,
                             std::optional<bool> auto_update);
Answer save_game_settings_command(ShellContext& context, const std::string& game,
                                  const std::optional<std::string>& channel,
                                  const std::optional<std::string>& install_dir,
                                  std::optional<bool> last);
// game_commands.cc
Answer check_update_command(ShellContext& context, const std::string& game);
Answer rollback_command(ShellContext& context, const std::string& game);
Answer uninstall_command(ShellContext& context, const std::string& game);
// install_commands.cc
// `start_install` claims the slot and puts a fresh control in place as it is received.
CommandRest receive_start_install(ShellContext& context, const std::string& game, bool verify);
Answer pause_install_command(ShellContext& context, bool paused);
Answer cancel_install_command(ShellContext& context);
// launch_command.cc
Answer launch_command(ShellContext& context, const std::string& game);
// link_commands.cc
Answer open_site_command(ShellContext& context, const std::string& link,
                         const std::optional<std::string>& game,
                         const std::optional<std::string>& slug);
Answer open_folder_command(ShellContext& context, const std::string& which);
// legacy_command.cc
Answer answer_legacy_command(ShellContext& context, bool remove);
// launcher_update_commands.cc
Answer check_launcher_update_command(ShellContext& context);
Answer install_launcher_update_command(ShellContext& context);

}  // namespace hd::shell
