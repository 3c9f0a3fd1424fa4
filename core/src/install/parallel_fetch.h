// Fetches spread over several threads, each driving a session of its own. One thread takes
// in only so many bytes a second (each byte is copied out of the socket and into its
// buffer there, and on loopback it also does the sending side's work), so with the
// transfers split over threads the download keeps up with a fast network.
#pragma once

#include <memory>

#include "install/download_source.h"

namespace hd {

// One session to its caller (`start`, `poll` and `pending` on one thread, `wakeup` from
// any), whose fetches go to `threads` sessions of `source`, each on its own thread, a new
// fetch to the one with the fewest. With one thread, or when no thread can be started,
// it is `source`'s own session.
std::unique_ptr<FetchSession> open_parallel_session(DownloadSource& source, unsigned threads,
                                                    std::shared_ptr<BufferPool> body_buffers);

}  // namespace hd
