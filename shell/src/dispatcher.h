// The page's only way into the program: named commands, each called with one JSON object
// of arguments and answered exactly once.
//
// `invoke` never blocks: `get_product` is answered on the calling thread, every other
// command of the table runs on a thread of its own (so an install holding `core` never
// starves `pause_install` or `cancel_install`). Arguments are read by key and type before
// the handler runs; a missing or ill-typed one is refused with a text and the handler
// does not run. An exception inside a handler is answered with the general sentence.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "shell_context.h"

namespace hd::shell {

// Called once per taken call, from any thread.
using ReplyFn = std::function<void(Answer)>;

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<ShellContext> context) : context_(std::move(context)) {}

  // False, and `reply` untouched, when `name` is not a command of the table.
  bool invoke(std::string_view name, const nlohmann::json& args, ReplyFn reply);

 private:
  std::shared_ptr<ShellContext> context_;
};

}  // namespace hd::shell
