#include "dispatcher.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "argument_refusal.h"
#include "commands.h"
#include "encoding/unicode.h"
#include "errors/user_message.h"
#include "launcher_update.h"
#include "page_text.h"

namespace hd::shell {
namespace {

enum class ArgType { Text, Boolean, Number };

// One key of a command's argument object; `Value` is what the handler's parameter gets.
template <class V>
struct Arg {
  using Value = V;
  std::string_view key;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct plain {
  using type = T;
};
template <class T>
struct plain<std::optional<T>> {
  using type = T;
};

template <class V>
constexpr ArgType type_of() {
  using T = typename plain<V>::type;
  if constexpr (std::is_same_v<T, std::string>) {
    return ArgType::Text;
  } else if constexpr (std::is_same_v<T, bool>) {
    return ArgType::Boolean;
  } else {
    static_assert(std::is_same_v<T, std::uint64_t>, "arguments are text, boolean or number");
    return ArgType::Number;
  }
}

constexpr Arg<std::string> text(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::string>> optional_text(std::string_view key) { return {key}; }
constexpr Arg<bool> boolean(std::string_view key) { return {key}; }
constexpr Arg<std::optional<bool>> optional_boolean(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::uint64_t>> optional_number(std::string_view key) { return {key}; }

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

// The framework's own refusal of an ill-formed argument; the handler does not run.
template <class V>
std::optional<std::string> argument_error(std::string_view command, const Arg<V>& arg,
                                          const nlohmann::json& args) {
  if (absent_arg(args, arg.key)) {
    if (is_optional<V>::value) return std::nullopt;
    return argument_refusal(command, arg.key, "missing required key");
  }
  if (!has_type(args.at(std::string(arg.key)), type_of<V>())) {
    return argument_refusal(command, arg.key, std::string("expected ") + type_name(type_of<V>()));
  }
  return std::nullopt;
}

// Reads a key that `argument_error` passed.
template <class V>
V read_arg(const Arg<V>& arg, const nlohmann::json& args) {
  if constexpr (is_optional<V>::value) {
    if (absent_arg(args, arg.key)) return std::nullopt;
    return args.at(std::string(arg.key)).template get<typename plain<V>::type>();
  } else {
    return args.at(std::string(arg.key)).template get<V>();
  }
}

// Which pool a command runs on (see dispatcher.h).
enum class Pool { Waiting, Steering };

// A refusal that a command can give without waiting for `core`: run on the steering pool
// before the call is queued on its own, so the answer does not wait behind calls that wait
// for `core`. Nothing means the call goes on to its handler.
using Precheck = std::optional<Answer> (*)(ShellContext&);

// One row of the table: a command's name, its pool, and a call that checks the arguments
// and runs the handler with them. A command with `receive` runs that first, on the thread
// that received the call, and its answer comes from the rest it gives.
struct Command {
  std::string_view name;
  Pool pool;
  std::function<Answer(ShellContext&, const nlohmann::json&)> run;
  Precheck precheck = nullptr;
  std::function<CommandRest(ShellContext&, const nlohmann::json&)> receive = nullptr;
};

// The framework's refusal of the first ill-formed argument, checked in the order given.
template <class... Args>
std::optional<std::string> argument_refusal_of(std::string_view name,
                                               const nlohmann::json& call_args, Args... args) {
  if (!call_args.is_object()) {
    return not_an_object_refusal(name);
  }
  std::optional<std::string> error;
  ((error = error ? error : argument_error(name, args, call_args)), ...);
  return error;
}

// Binds `handler` to `name` with one `Arg` per parameter after the context, in order: the
// arguments are checked in that order and handed over by value.
template <class... Params, class... Args>
Command waiting_command(std::string_view name, Answer (*handler)(ShellContext&, Params...),
                        Args... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "one Arg per handler parameter");
  static_assert((std::is_same_v<std::decay_t<Params>, typename Args::Value> && ...),
                "each Arg has its parameter's type");
  return {name, Pool::Waiting,
          [name, handler, args...](ShellContext& context, const nlohmann::json& call_args) {
            std::optional<std::string> error = argument_refusal_of(name, call_args, args...);
            if (error) return Answer::refuse(std::move(*error));
            return handler(context, read_arg(args, call_args)...);
          }};
}

// The same for a handler run on receipt; an ill-formed call is still refused on the pool.
template <class... Params, class... Args>
Command received_command(std::string_view name, CommandRest (*handler)(ShellContext&, Params...),
                         Args... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "one Arg per handler parameter");
  static_assert((std::is_same_v<std::decay_t<Params>, typename Args::Value> && ...),
                "each Arg has its parameter's type");
  Command command{name, Pool::Waiting, nullptr};
  command.receive = [name, handler, args...](ShellContext& context,
                                             const nlohmann::json& call_args) -> CommandRest {
    std::optional<std::string> error = argument_refusal_of(name, call_args, args...);
    if (error) return [refusal = std::move(*error)] { return Answer::refuse(refusal); };
    return handler(context, read_arg(args, call_args)...);
  };
  return command;
}

template <class... Params, class... Args>
Command steering_command(std::string_view name, Answer (*handler)(ShellContext&, Params...),
                         Args... args) {
  Command command = waiting_command(name, handler, args...);
  command.pool = Pool::Steering;
  return command;
}

// The launcher update's busy rule as its handler asks it first; the handler asks it again,
// which changes nothing when the state stood still.
std::optional<Answer> launcher_update_busy(ShellContext& context) {
  AppState& state = *context.state;
  bool busy = state.updating_launcher.load();
  if (!busy) busy = state.installing()->has_value();
  if (!busy) busy = state.running()->has_value();
  if (busy) return Answer::refuse(kLauncherUpdateBusy);
  return std::nullopt;
}

Command prechecked(Command command, Precheck precheck) {
  command.precheck = precheck;
  return command;
}

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      waiting_command("get_view", get_view_command),
      waiting_command("refresh", refresh_command),
      waiting_command("sign_in", sign_in_command),
      steering_command("cancel_sign_in", cancel_sign_in_command),
      waiting_command("sign_out", sign_out_command),
      waiting_command("server_status", server_status_command, text("game")),
      waiting_command("news", news_command),
      waiting_command("save_settings", save_settings_command, optional_number("bandwidthLimit"),
                      optional_boolean("autoUpdate")),
      waiting_command("save_game_settings", save_game_settings_command, text("game"),
                      optional_text("channel"), optional_text("installDir"),
                      optional_boolean("last")),
      waiting_command("check_update", check_update_command, text("game")),
      received_command("start_install", receive_start_install, text("game"), boolean("verify")),
      steering_command("pause_install", pause_install_command, boolean("paused")),
      steering_command("cancel_install", cancel_install_command),
      waiting_command("rollback", rollback_command, text("game")),
      waiting_command("uninstall", uninstall_command, text("game")),
      waiting_command("launch", launch_command, text("game")),
      waiting_command("open_site", open_site_command, text("link"), optional_text("game"),
                      optional_text("slug")),
      waiting_command("answer_legacy", answer_legacy_command, boolean("remove")),
      // Takes no lock at all.
      steering_command("open_folder", open_folder_command, text("which")),
      waiting_command("check_launcher_update", check_launcher_update_command),
      prechecked(waiting_command("install_launcher_update", install_launcher_update_command),
                 launcher_update_busy),
  };
  return table;
}

const Command* find_command(std::string_view name) {
  for (const Command& command : commands()) {
    if (command.name == name) return &command;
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
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  // Shared so that the reply is still at hand when the call cannot be queued.
  auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
  std::shared_ptr<BoundedCallPool> pool =
      command->pool == Pool::Steering ? steering_pool_ : waiting_pool_;
  CommandRest rest;
  if (command->receive) {
    try {
      rest = command->receive(*context_, args);
    } catch (...) {
      rest = [] { return unexpected_failure(); };
    }
  } else {
    rest = [context = context_, command, args] { return command->run(*context, args); };
  }
  // Holds the context while the rest runs.
  auto run = [context = context_, rest = std::move(rest), shared_reply] {
    Answer answer;
    try {
      answer = rest();
    } catch (...) {
      // A handler's bug must still settle the page's promise.
      answer = unexpected_failure();
    }
    (*shared_reply)(for_the_page(std::move(answer)));
  };
  // An ill-formed call is refused for its arguments first, by the handler's pool.
  if (command->precheck == nullptr || !args.is_object()) {
    if (!pool->post(std::move(run))) (*shared_reply)(unexpected_failure());
    return true;
  }
  bool queued = steering_pool_->post(
      [context = context_, command, shared_reply, pool, run = std::move(run)]() mutable {
        std::optional<Answer> refusal;
        try {
          refusal = command->precheck(*context);
        } catch (...) {
          refusal = unexpected_failure();
        }
        if (refusal) {
          (*shared_reply)(for_the_page(std::move(*refusal)));
        } else if (!pool->post(std::move(run))) {
          (*shared_reply)(unexpected_failure());
        }
      });
  if (!queued) (*shared_reply)(unexpected_failure());
  return true;
}

}  // namespace hd::shell
