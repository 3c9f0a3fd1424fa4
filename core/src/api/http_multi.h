// Many HTTP requests at once on one thread, over curl's multi interface: the content
// download keeps up to eight transfers in flight and drives them from its own loop, where
// it can also watch its pause and cancel flags, and hold every transfer where it stands.
//
// Each request is set up exactly as `HttpClient::send` would set it up, and finishes with
// the same `Result<HttpResponse>`. Not thread-safe, except `wakeup`: one thread owns an
// `HttpMulti` and calls everything else.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "api/http_client.h"

namespace hd {

namespace http_detail {
class Transfer;
}

class HttpMulti {
 public:
  using TransferId = std::uint64_t;

  struct Completed {
    TransferId id;
    Result<HttpResponse> result;
  };

  // Keeps `client` alive for as long as transfers may use it.
  explicit HttpMulti(std::shared_ptr<const HttpClient> client);
  ~HttpMulti();
  HttpMulti(const HttpMulti&) = delete;
  HttpMulti& operator=(const HttpMulti&) = delete;

  // Starts a request; it makes progress during `perform`. A request that cannot be set up
  // is reported, with its error, by the next `perform`.
  TransferId start(const HttpRequest& request);
  // Drops a request that has not been reported yet; it is never reported.
  void cancel(TransferId id);
  // Requests started and not yet reported (or cancelled).
  std::size_t pending() const { return transfers_.size() + failed_.size(); }

  // Moves every transfer on, waiting up to `max_wait` for network activity or a `wakeup`
  // when none has finished, and returns the requests that finished, in the order they did.
  // With nothing pending it returns at once.
  std::vector<Completed> perform(std::chrono::milliseconds max_wait);

  // Ends a wait inside `perform` early. Safe from any thread.
  void wakeup();

  // Holds every request where it stands (true), or lets them all go on (false). A held
  // request takes in nothing and does not finish; what it had taken in stays with it, so
  // once let go it goes on from there. A request started while held waits to be sent.
  // Held requests still run out of time: a request's time-out counts from when it was sent.
  void set_paused(bool paused);

 private:
  void send(TransferId id);
  void collect(std::vector<Completed>& out);

  std::shared_ptr<const HttpClient> client_;
  void* multi_;  // CURLM*
  TransferId next_id_ = 1;
  std::map<TransferId, std::unique_ptr<http_detail::Transfer>> transfers_;
  std::set<TransferId> unsent_;  // in `transfers_`, not yet added to the multi handle
  std::vector<Completed> failed_;
  bool paused_ = false;
};

}  // namespace hd
