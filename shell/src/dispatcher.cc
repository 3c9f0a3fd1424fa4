#include "dispatcher.h"

#include <array>
#include <exception>
#include <system_error>
#include <thread>

#include "commands.h"
#include "encoding/unicode.h"
#include "errors/user_message.h"
#include "page_text.h"

namespace hd::shell {
namespace {

enum class ArgType { Text, Boolean, Number };
enum class Need { Required, Optional };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  Need need;
};

using Handler = Answer (*)(ShellContext&, const CommandArgs&);

struct CommandSpec {
  std::string_view name;
  std::initializer_list<ArgSpec> args;
  Handler handler;
};

constexpr ArgSpec text(std::string_view key) { return {key, ArgType::Text, Need::Required}; }
constexpr ArgSpec optional_text(std::string_view key) {
  return {key, ArgType::Text, Need::Optional};
}
constexpr ArgSpec boolean(std::string_view key) { return {key, ArgType::Boolean, Need::Required}; }
constexpr ArgSpec optional_boolean(std::string_view key) {
  return {key, ArgType::Boolean, Need::Optional};
}
constexpr ArgSpec optional_number(std::string_view key) {
  return {key, ArgType::Number, Need::Optional};
}

// Adapters so every row of the table has one handler shape.
template <Answer (*F)(ShellContext&)>
Answer without_args(ShellContext& context, const CommandArgs&) {
  return F(context);
}

const CommandSpec kCommands[] = {
    {"get_view", {}, without_args<get_view_command>},
    {"refresh", {}, without_args<refresh_command>},
    {"sign_in", {}, without_args<sign_in_command>},
    {"cancel_sign_in", {}, without_args<cancel_sign_in_command>},
    {"sign_out", {}, without_args<sign_out_command>},
    {"server_status", {text("game")}, server_status_command},
    {"news", {}, without_args<news_command>},
    {"save_settings",
     {optional_number("bandwidthLimit"), optional_boolean("autoUpdate")},
     save_settings_command},
    {"save_game_settings",
     {text("game"), optional_text("channel"), optional_text("installDir"),
      optional_boolean("last")},
     save_game_settings_command},
    {"check_update", {text("game")}, check_update_command},
    {"start_install", {text("game"), boolean("verify")}, start_install_command},
    {"pause_install", {boolean("paused")}, pause_install_command},
    {"cancel_install", {}, without_args<cancel_install_command>},
    {"rollback", {text("game")}, rollback_command},
    {"uninstall", {text("game")}, uninstall_command},
    {"launch", {text("game")}, launch_command},
    {"open_site", {text("link"), optional_text("game"), optional_text("slug")}, open_site_command},
    {"answer_legacy", {boolean("remove")}, answer_legacy_command},
    {"open_folder", {text("which")}, open_folder_command},
    {"check_launcher_update", {}, without_args<check_launcher_update_command>},
    {"install_launcher_update", {}, without_args<install_launcher_update_command>},
};

const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "a string";
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::Number:
      return "an unsigned 64-bit integer";
  }
  return "?";
}

bool has_type(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::Text:
      return value.is_string();
    case ArgType::Boolean:
      return value.is_boolean();
    // Only a whole number from 0 to 2^64-1 fits; nlohmann reads "2.0" and anything past
    // 2^64-1 as floating point, and keeps negative integers signed.
    case ArgType::Number:
      return value.is_number_unsigned() ||
             (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  }
  return false;
}

// The framework's own refusal of an ill-formed call; the handler does not run.
std::optional<std::string> argument_error(const CommandSpec& spec, const nlohmann::json& args) {
  if (!args.is_object()) {
    return "invalid args for command " + std::string(spec.name) + ": expected an object";
  }
  for (const ArgSpec& arg : spec.args) {
    auto it = args.find(arg.key);
    bool absent = it == args.end() || it->is_null();
    if (absent) {
      if (arg.need == Need::Optional) continue;
      return "invalid args `" + std::string(arg.key) + "` for command " + std::string(spec.name) +
             ": missing required key";
    }
    if (!has_type(*it, arg.type)) {
      return "invalid args `" + std::string(arg.key) + "` for command " + std::string(spec.name) +
             ": expected " + type_name(arg.type);
    }
  }
  return std::nullopt;
}

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

Answer unexpected_failure() {
  return Answer::refuse(user_message(Error("the command failed unexpectedly")));
}

// An answer may quote a folder, whose name on Linux is bytes; the page gets valid UTF-8.
Answer for_the_page(Answer answer) {
  if (answer.ok) {
    make_page_json(answer.value);
  } else {
    answer.refusal = to_valid_utf8(answer.refusal);
  }
  return answer;
}

}  // namespace

bool Dispatcher::invoke(std::string_view name, const nlohmann::json& args, ReplyFn reply) {
  if (name == "get_product") {
    Answer answer;
    try {
      answer = get_product_command();
    } catch (...) {
      answer = unexpected_failure();
    }
    reply(for_the_page(std::move(answer)));
    return true;
  }
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  // Shared so that the reply is still at hand when the thread cannot be started.
  auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
  try {
    std::thread([context = context_, spec, args, shared_reply] {
      Answer answer;
      try {
        if (auto error = argument_error(*spec, args)) {
          answer = Answer::refuse(std::move(*error));
        } else {
          answer = spec->handler(*context, CommandArgs(args));
        }
      } catch (...) {
        // A handler's bug must still settle the page's promise.
        answer = unexpected_failure();
      }
      (*shared_reply)(for_the_page(std::move(answer)));
    }).detach();
  } catch (const std::system_error&) {
    (*shared_reply)(unexpected_failure());
  }
  return true;
}

std::string CommandArgs::text(std::string_view key) const {
  return args_.at(std::string(key)).get<std::string>();
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

bool CommandArgs::boolean(std::string_view key) const {
  return args_.at(std::string(key)).get<bool>();
}

std::optional<bool> CommandArgs::optional_boolean(std::string_view key) const {
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::uint64_t> CommandArgs::optional_number(std::string_view key) const {
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace hd::shell
