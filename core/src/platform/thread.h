// Threads the standard library cannot make: one with a stack of a chosen size.
#pragma once

#include <cstddef>
#include <functional>

#include "errors/result.h"

namespace hd {

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to end. An
// error (naming the system's reason) when the thread could not be started; `work` must
// not throw, since nothing on that thread would catch it.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace hd
