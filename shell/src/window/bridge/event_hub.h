// The page's event listeners and the deliveries waiting for it. The page keeps one poll
// standing; each delivery ({handler, event}) is queued and the queue is handed over whole
// as the poll's answer. Undelivered deliveries beyond `kMaxQueuedEvents` are dropped oldest
// first, so a page that stopped polling cannot make the program grow without end. On the
// bridge's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/bridge_reply.h"

namespace hd::window {

inline constexpr std::size_t kMaxQueuedEvents = 10000;

class EventHub {
 public:
  // The new listener's id.
  std::int64_t listen(std::string event, std::int64_t handler);
  void unlisten(std::int64_t listener_id);

  // Queues {event, id, payload} for every listener of `event`, then answers a waiting poll.
  void deliver(const std::string& event, const nlohmann::ordered_json& payload);
  // Queues `value` for one page callback (a channel), then answers a waiting poll.
  void deliver_to_handler(std::int64_t handler, nlohmann::ordered_json value);

  // The page's standing poll; a poll that was already waiting is answered with no
  // deliveries.
  void poll(std::shared_ptr<Reply> reply);

  // A new document: its listeners, its queue and its poll go.
  void clear();

  std::size_t queued() const { return queued_.size(); }

 private:
  struct Listener {
    std::string event;
    std::int64_t handler;
  };

  void queue(std::int64_t handler, nlohmann::ordered_json value);
  void flush();

  std::map<std::int64_t, Listener> listeners_;
  std::int64_t next_listener_id_ = 1;
  std::deque<nlohmann::ordered_json> queued_;
  std::shared_ptr<Reply> poll_;
};

}  // namespace hd::window
