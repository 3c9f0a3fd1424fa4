// Starting the updated program so that an update which does not come up never replaces
// the launcher: the running launcher starts the new program as a child, in a session of
// its own, with one end of a socket pair, and the new program writes one byte there once
// it is really up (its page loaded and answered). The launcher then watches it for a while
// longer and at the end asks it, over the same socket, whether it still works; only a
// program that is still running and answers counts as come up (one that said so and then
// hung is still running, but never answers). A start that fails, a program that ends,
// dies, hangs or stays silent before that is ended with everything it started, and the old
// launcher runs on.
//
// The waiting runs on a thread of the launcher's own, never on the window's; `cancel`
// may come from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/result.h"
#include "platform/file_system.h"

namespace hd {

// Names the descriptor a starting update writes its sign of life to.
inline constexpr const char* kStartedSignalVariable = "HEARTHDOCK_STARTED_FD";

// How long a new program may take to say it is up.
inline constexpr std::chrono::seconds kStartedSignalTimeout{60};
// How long it must stay up after saying so before it takes the launcher's place: a release
// that crashes right after its start must not replace a working launcher.
inline constexpr std::chrono::seconds kStaysUpFor{15};
// How long it may take to answer the question at the end of that watch: a working window
// answers within a moment.
inline constexpr std::chrono::seconds kAnswersWithin{10};

// For the new program, once at start: the descriptor of the launcher that started it
// (taken out of the environment so no child inherits it), or -1 for an ordinary start.
int take_started_signal();

// Writes the sign of life; the descriptor stays open so that `serve_starter_until_it_ends`
// can answer the starter and tell when it has gone. -1 does nothing.
void send_started_signal(int fd);

// Answers the launcher at the other end of `fd` until it has ended (or let go of its end),
// then closes `fd`. Each question it asks is answered once `still_works` returns true,
// which may block (until the window has shown it works); false leaves it unanswered.
// Returns at once for -1.
void serve_starter_until_it_ends(int fd, const std::function<bool()>& still_works);

// A new program started with the signal's pipe, in a session of its own.
class StartedChild {
 public:
  // Starts `program` with `arguments` (argv[0] included) and this process's environment
  // plus the signal's descriptor.
  static Result<std::unique_ptr<StartedChild>> start(const Path& program,
                                                     const std::vector<std::string>& arguments);
  ~StartedChild();
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;

  // Waits for the sign of life within `timeout`, then for `stays_up` with the child still
  // running, then asks it and waits `answer_within` for its answer. An error when it
  // ended, closed its socket, said something else, stayed silent, ended within
  // `stays_up`, did not answer, or `cancel` was called; the child is not ended by this.
  Status wait_until_up(std::chrono::milliseconds timeout, std::chrono::milliseconds stays_up,
                       std::chrono::milliseconds answer_within = kAnswersWithin);

  // Wakes a wait, which then fails. Any thread; also before the wait.
  void cancel();

  // Ends the child's whole session and group and every process descended from it, even
  // one that left for a session of its own, and reaps the child. Idempotent.
  void end();

  pid_t pid() const { return pid_; }

 private:
  StartedChild() = default;

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int signal_ = -1;  // the launcher's end of the socket
  int cancel_read_ = -1;
  int cancel_write_ = -1;
  bool reaped_ = false;
  int exit_status_ = 0;
};

// Starts `program` and waits until it came up and stayed up; a child that did not has
// been ended with everything it started by then. On success the child runs on and is
// never waited for.
Status start_and_wait_until_up(const Path& program, const std::vector<std::string>& arguments,
                               std::chrono::milliseconds timeout = kStartedSignalTimeout,
                               std::chrono::milliseconds stays_up = kStaysUpFor,
                               std::chrono::milliseconds answer_within = kAnswersWithin);

}  // namespace hd
