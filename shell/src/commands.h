// The handlers of the command table, one group per file. Each receives arguments already
// checked against the table's types (see `CommandArgs`) and answers once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "shell_context.h"

namespace hd::shell {

// The argument object of one call, after the dispatcher checked every declared key:
// reading a declared key with its declared type never fails.
class CommandArgs {
 public:
  explicit CommandArgs(const nlohmann::json& args) : args_(args) {}

  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  std::optional<std::uint64_t> optional_number(std::string_view key) const;

 private:
  const nlohmann::json& args_;
};

// view_commands.cc
Answer get_product_command();
Answer get_view_command(ShellContext& context);
Answer refresh_command(ShellContext& context);
// sign_in_commands.cc
Answer sign_in_command(ShellContext& context);
Answer cancel_sign_in_command(ShellContext& context);
Answer sign_out_command(ShellContext& context);
// server_commands.cc
Answer server_status_command(ShellContext& context, const CommandArgs& args);
Answer news_command(ShellContext& context);
// settings_commands.cc
Answer save_settings_command(ShellContext& context, const CommandArgs& args);
Answer save_game_settings_command(ShellContext& context, const CommandArgs& args);
// game_commands.cc
Answer check_update_command(ShellContext& context, const CommandArgs& args);
Answer rollback_command(ShellContext& context, const CommandArgs& args);
Answer uninstall_command(ShellContext& context, const CommandArgs& args);
// install_commands.cc
Answer start_install_command(ShellContext& context, const CommandArgs& args);
Answer pause_install_command(ShellContext& context, const CommandArgs& args);
Answer cancel_install_command(ShellContext& context);
// launch_command.cc
Answer launch_command(ShellContext& context, const CommandArgs& args);
// link_commands.cc
Answer open_site_command(ShellContext& context, const CommandArgs& args);
Answer open_folder_command(ShellContext& context, const CommandArgs& args);
// legacy_command.cc
Answer answer_legacy_command(ShellContext& context, const CommandArgs& args);
// launcher_update_commands.cc
Answer check_launcher_update_command(ShellContext& context);
Answer install_launcher_update_command(ShellContext& context);

}  // namespace hd::shell
