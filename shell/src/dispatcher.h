// The page's only way into the program: named commands, each called with one JSON object
// of arguments and answered exactly once.
//
// `invoke` never blocks: `get_product` is answered on the calling thread, every other
// command of the table runs on one of two bounded worker pools. Commands that may wait
// for `core` (an install holds it to its end) share the larger pool, queueing once all its
// threads wait; the commands that never wait for `core` (`pause_install`, `cancel_install`,
// `cancel_sign_in`, which take only locks that no one holds across a wait, and
// `open_folder`, which takes none) have a pool of their own, so a running install can
// always be paused or stopped. A command whose busy refusal needs no `core`
// (`install_launcher_update`) is checked on that pool first and queued on the larger one
// only when it is not refused, so the refusal never waits behind calls waiting for `core`.
// `start_install` claims the install slot and puts its fresh control in place on the calling
// thread, taking only locks no one holds across a wait, before its call waits for `core`: the
// page's order of `start_install` and `pause_install` is the order of their effect.
// Arguments are read by key and type before the handler runs; a missing or ill-typed one
// is refused with a text and the handler does not run. An exception inside a handler is
// answered with the general sentence.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "answer.h"
#include "bounded_call_pool.h"
#include "shell_context.h"

namespace hd::shell {

// Called once per taken call, from any thread.
using ReplyFn = std::function<void(Answer)>;

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<ShellContext> context) : context_(std::move(context)) {}

  // False, and `reply` untouched, when `name` is not a command of the table.
  bool invoke(std::string_view name, const nlohmann::json& args, ReplyFn reply);

  // Threads of each pool at the most.
  static constexpr std::size_t kWaitingThreads = 8;
  static constexpr std::size_t kSteeringThreads = 2;

 private:
  std::shared_ptr<ShellContext> context_;
  // Shared with the calls that move from one pool to the other, which may outlive this.
  std::shared_ptr<BoundedCallPool> waiting_pool_ =
      std::make_shared<BoundedCallPool>(kWaitingThreads);
  std::shared_ptr<BoundedCallPool> steering_pool_ =
      std::make_shared<BoundedCallPool>(kSteeringThreads);
};

}  // namespace hd::shell
