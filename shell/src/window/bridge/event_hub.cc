/*
 * Collects deliveries in one queue and hands them over whenever both a poll and at least one
 * delivery are present; whichever comes second triggers the flush. Listeners are matched by event
 * name and visited in id order, so the earliest registered is queued first.
 */
#include "bridge/event_hub.h"

#include <utility>

namespace hd::window {

std::int64_t EventHub::listen(std::string event, std::int64_t handler) {
  std::int64_t id = next_listener_id_++;
  listeners_[id] = Listener{std::move(event), handler};
  return id;
}

void EventHub::unlisten(std::int64_t listener_id) { listeners_.erase(listener_id); }

void EventHub::deliver(const std::string& event, const nlohmann::ordered_json& payload) {
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    queue(listener.handler, {{"event", event}, {"id", id}, {"payload", payload}});
  }
  flush();
}

void EventHub::deliver_to_handler(std::int64_t handler, nlohmann::ordered_json value) {
  queue(handler, std::move(value));
  flush();
}

void EventHub::poll(std::shared_ptr<Reply> reply) {
  if (poll_) poll_->send({{"ok", nlohmann::ordered_json::array()}});
  poll_ = std::move(reply);
  flush();
}

void EventHub::clear() {
  listeners_.clear();
  queued_.clear();
  poll_.reset();
}

void EventHub::queue(std::int64_t handler, nlohmann::ordered_json value) {
  if (queued_.size() >= kMaxQueuedEvents) queued_.pop_front();
  queued_.push_back({{"handler", handler}, {"event", std::move(value)}});
}

void EventHub::flush() {
  if (!poll_ || queued_.empty()) return;
  nlohmann::ordered_json batch = nlohmann::ordered_json::array();
  for (auto& delivery : queued_) batch.push_back(std::move(delivery));
  queued_.clear();
  // The poll is taken out before it is answered, so poll_ is empty again and further deliveries
  // wait in the queue for the page's next poll.
  std::shared_ptr<Reply> poll = std::move(poll_);
  poll->send({{"ok", std::move(batch)}});
}

}  // namespace hd::window
