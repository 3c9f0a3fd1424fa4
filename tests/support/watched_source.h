// A download source that tells a test of every fetch it starts, before the fetch goes
// out, on the thread that starts it: a test can act at the moment a download sets off.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "install/download_source.h"

namespace hd::testing {

class WatchedSession : public FetchSession {
 public:
  WatchedSession(std::unique_ptr<FetchSession> inner, std::function<void()> on_start)
      : inner_(std::move(inner)), on_start_(std::move(on_start)) {}
  FetchId start(const std::string& path, std::uint64_t max_bytes,
                std::uint64_t expected_bytes) override {
    on_start_();
    return inner_->start(path, max_bytes, expected_bytes);
  }
  std::vector<Completed> poll(std::chrono::milliseconds max_wait) override {
    return inner_->poll(max_wait);
  }
  void wakeup() override { inner_->wakeup(); }
  std::size_t pending() const override { return inner_->pending(); }
  void set_paused(bool paused) override { inner_->set_paused(paused); }

 private:
  std::unique_ptr<FetchSession> inner_;
  std::function<void()> on_start_;
};

class WatchedSource : public DownloadSource {
 public:
  WatchedSource(std::shared_ptr<DownloadSource> inner, std::function<void()> on_start)
      : inner_(std::move(inner)), on_start_(std::move(on_start)) {}
  std::unique_ptr<FetchSession> open_session(std::shared_ptr<BufferPool> body_buffers) override {
    return std::make_unique<WatchedSession>(inner_->open_session(std::move(body_buffers)),
                                            on_start_);
  }

 private:
  std::shared_ptr<DownloadSource> inner_;
  std::function<void()> on_start_;
};

}  // namespace hd::testing
