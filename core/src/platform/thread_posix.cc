/*
 * Runs the caller's function on a new POSIX thread and joins that thread before returning.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace hd {

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  int started = pthread_attr_init(&attributes);
  if (started == 0) {
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    // The thread gets a bare pointer to `work`, valid because the join below holds the caller here
    // until the thread ends.
    started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          (*static_cast<const std::function<void()>*>(data))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (started == 0) pthread_join(thread, nullptr);
  }
  // pthread calls return their error number and do not report through errno.
  if (started != 0)
    return Error(std::string("its thread did not start: ") + std::strerror(started));
  return {};
}

}  // namespace hd
