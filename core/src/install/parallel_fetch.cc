#include "install/parallel_fetch.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace hd {
namespace {

constexpr auto kLaneWait = std::chrono::milliseconds(200);

class ParallelSession final : public FetchSession {
 public:
  ParallelSession(DownloadSource& source, unsigned threads,
                  const std::shared_ptr<BufferPool>& body_buffers) {
    for (unsigned i = 0; i < threads; ++i) {
      auto lane = std::make_unique<Lane>();
      lane->session = source.open_session(body_buffers);
      try {
        lane->thread = std::thread([this, at = lane.get()] { run_lane(*at); });
      } catch (const std::system_error&) {
        break;
      }
      lanes_.push_back(std::move(lane));
    }
  }

  ~ParallelSession() override {
    for (auto& lane : lanes_) {
      {
        std::lock_guard lock(lane->mutex);
        lane->stopping = true;
      }
      lane->changed.notify_all();
      lane->session->wakeup();
    }
    for (auto& lane : lanes_) lane->thread.join();
  }

  bool started() const { return !lanes_.empty(); }

  FetchId start(const std::string& path, std::uint64_t max_bytes,
                std::uint64_t expected_bytes) override {
    FetchId id = next_id_++;
    Lane* lane = lanes_.front().get();
    for (auto& other : lanes_) {
      if (other->in_flight < lane->in_flight) lane = other.get();
    }
    ++lane->in_flight;
    lane_of_[id] = lane;
    {
      std::lock_guard lock(lane->mutex);
      lane->inbox.push_back({id, path, max_bytes, expected_bytes});
    }
    // The lane is woken once for all the fetches started before the next `poll`: with
    // many small fetches, a wake-up each would cost more than the fetch.
    lane->unwoken = true;
    return id;
  }

  std::vector<Completed> poll(std::chrono::milliseconds max_wait) override {
    for (auto& lane : lanes_) {
      if (!lane->unwoken) continue;
      lane->unwoken = false;
      lane->changed.notify_all();
      lane->session->wakeup();
    }
    std::vector<Completed> out;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, max_wait, [this] { return !done_.empty() || woken_; });
      woken_ = false;
      out.swap(done_);
    }
    for (const Completed& done : out) {
      auto found = lane_of_.find(done.id);
      --found->second->in_flight;
      lane_of_.erase(found);
    }
    return out;
  }

  void wakeup() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    changed_.notify_all();
  }

  std::size_t pending() const override { return lane_of_.size(); }

  // Back only once every lane holds (or lets go of) its fetches: what the lanes finished
  // before is then in `done_`, and nothing ends after the caller has seen the hold.
  void set_paused(bool paused) override {
    for (auto& lane : lanes_) {
      {
        std::lock_guard lock(lane->mutex);
        lane->paused = paused;
      }
      lane->changed.notify_all();
      lane->session->wakeup();
    }
    for (auto& lane : lanes_) {
      std::unique_lock lock(lane->mutex);
      lane->changed.wait(lock, [&lane, paused] { return lane->session_paused == paused; });
    }
  }

 private:
  struct Request {
    FetchId id;
    std::string path;
    std::uint64_t max_bytes;
    std::uint64_t expected_bytes;
  };
  struct Lane {
    std::unique_ptr<FetchSession> session;  // used by the lane's thread only
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Request> inbox;
    bool stopping = false;
    bool paused = false;          // as the caller wants it
    bool session_paused = false;  // as the lane's session holds, changed by the lane
    std::size_t in_flight = 0;    // the caller's count
    bool unwoken = false;         // the caller's: requests wait in `inbox` for a wake-up
  };

  void run_lane(Lane& lane) {
    std::unordered_map<FetchId, FetchId> outer_of;  // the lane session's id: the caller's
    while (true) {
      std::deque<Request> requests;
      {
        std::unique_lock lock(lane.mutex);
        // Nothing of its own to move on: wait for a request rather than spin.
        if (lane.session->pending() == 0) {
          lane.changed.wait(lock, [&lane] {
            return !lane.inbox.empty() || lane.stopping || lane.paused != lane.session_paused;
          });
        }
        if (lane.stopping) return;
        requests.swap(lane.inbox);
        if (lane.paused != lane.session_paused) {
          // Everything this lane finished before has been handed over: the caller's wait
          // for the hold can end as soon as the session holds.
          lane.session->set_paused(lane.paused);
          lane.session_paused = lane.paused;
          lane.changed.notify_all();
        }
      }
      for (Request& request : requests) {
        FetchId inner =
            lane.session->start(request.path, request.max_bytes, request.expected_bytes);
        outer_of[inner] = request.id;
      }
      std::vector<Completed> finished = lane.session->poll(kLaneWait);
      if (finished.empty()) continue;
      {
        std::lock_guard lock(mutex_);
        for (Completed& done : finished) {
          auto outer = outer_of.find(done.id);
          done_.push_back({outer->second, std::move(done.bytes)});
          outer_of.erase(outer);
        }
      }
      changed_.notify_all();
    }
  }

  std::vector<std::unique_ptr<Lane>> lanes_;
  // The caller's thread only.
  FetchId next_id_ = 1;
  std::unordered_map<FetchId, Lane*> lane_of_;
  // Shared with the lanes.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Completed> done_;
  bool woken_ = false;
};

}  // namespace

std::unique_ptr<FetchSession> open_parallel_session(DownloadSource& source, unsigned threads,
                                                    std::shared_ptr<BufferPool> body_buffers) {
  if (threads > 1) {
    auto parallel = std::make_unique<ParallelSession>(source, threads, body_buffers);
    if (parallel->started()) return parallel;
  }
  return source.open_session(std::move(body_buffers));
}

}  // namespace hd
