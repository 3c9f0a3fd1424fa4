#include "install/content_download.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <vector>

#include "api/channel.h"
#include "api/http_multi.h"
#include "install/channel_requests.h"

namespace hd {

std::string content_base_of(const std::string& manifest_address) {
  std::size_t at = manifest_address.find("/manifests/");
  return at == std::string::npos ? manifest_address : manifest_address.substr(0, at);
}

DownloadContext::DownloadContext(ApiClient client, std::string game_id, std::string channel_id,
                                 const std::string& manifest_address, std::string download_token)
    : client_(std::move(client)),
      game_id_(std::move(game_id)),
      channel_id_(std::move(channel_id)),
      content_base_(content_base_of(manifest_address)),
      token_(std::move(download_token)) {}

std::string DownloadContext::download_token() const {
  std::lock_guard lock(token_mutex_);
  return token_;
}

void DownloadContext::store_token(std::string token) {
  std::lock_guard lock(token_mutex_);
  token_ = std::move(token);
}

// Every fetch of a session is a small state machine over one `HttpMulti`: a request, a
// wait before the next attempt, or a token renewal. Nothing blocks: `poll` moves them all.
class ContentSession final : public FetchSession {
 public:
  static constexpr int kRenewals = 4;

  ContentSession(DownloadContext& context, std::shared_ptr<BufferPool> body_buffers)
      : context_(context),
        body_buffers_(std::move(body_buffers)),
        multi_(context.client_.shared_http()) {}

  FetchId start(const std::string& path, std::uint64_t max_bytes,
                std::uint64_t expected_bytes) override {
    FetchId id = next_id_++;
    Fetch& fetch = fetches_[id];
    fetch.path = path;
    fetch.max_bytes = max_bytes;
    fetch.expected_bytes = expected_bytes;
    begin_attempt(id, fetch);
    return id;
  }

  std::vector<Completed> poll(std::chrono::milliseconds max_wait) override {
    start_due_attempts();
    auto wait = ready_.empty() ? max_wait : std::chrono::milliseconds(0);
    Clock::time_point now = Clock::now();
    for (const auto& [id, fetch] : fetches_) {
      if (fetch.phase == Phase::Waiting) {
        auto until = std::chrono::duration_cast<std::chrono::milliseconds>(fetch.wake_at - now);
        wait = std::clamp(until + std::chrono::milliseconds(1), std::chrono::milliseconds(0), wait);
      }
    }
    if (multi_.pending() > 0) {
      for (HttpMulti::Completed& done : multi_.perform(wait)) finish_transfer(done);
    } else if (wait.count() > 0) {
      // Nothing on the wire: the caller's workers or retry timers end the wait.
      std::unique_lock lock(wake_mutex_);
      woken_.wait_for(lock, wait, [this] { return wake_requested_; });
      wake_requested_ = false;
    }
    start_due_attempts();
    std::vector<Completed> out;
    out.swap(ready_);
    return out;
  }

  void wakeup() override {
    multi_.wakeup();
    {
      std::lock_guard lock(wake_mutex_);
      wake_requested_ = true;
    }
    woken_.notify_all();
  }

  std::size_t pending() const override { return fetches_.size() + ready_.size(); }

  void set_paused(bool paused) override {
    if (paused) {
      for (auto& [id, fetch] : fetches_) fetch.held = fetch.phase != Phase::Waiting;
    }
    multi_.set_paused(paused);
  }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { Requesting, Waiting, Renewing };
  struct Fetch {
    std::string path;
    std::uint64_t max_bytes = 0;
    std::uint64_t expected_bytes = 0;
    // Failed attempts (each followed by a wait), and renewals of the token.
    int attempt = 0;
    int renewals = 0;
    // The token the last attempt was sent with.
    std::string sent_token;
    Phase phase = Phase::Requesting;
    HttpMulti::TransferId transfer = 0;
    Clock::time_point wake_at;
    // The transfer of this step was held by a pause.
    bool held = false;
  };

  std::string address(const Fetch& fetch) const {
    return context_.content_base_ + "/" + fetch.path;
  }

  void begin_attempt(FetchId id, Fetch& fetch) {
    HttpRequest request;
    request.url = address(fetch);
    fetch.sent_token = context_.download_token();
    request.headers.push_back({"Authorization", "Bearer " + fetch.sent_token});
    request.timeout = context_.client_.http().timeouts().content;
    request.max_body_bytes = fetch.max_bytes;
    request.expected_body_bytes = fetch.expected_bytes;
    request.body_buffers = body_buffers_;
    fetch.phase = Phase::Requesting;
    fetch.held = false;
    fetch.transfer = multi_.start(request);
    by_transfer_[fetch.transfer] = id;
  }

  void begin_renewal(FetchId id, Fetch& fetch) {
    Result<std::string> path = channel_request_path(context_.game_id_, context_.channel_id_);
    if (!path.ok()) return end(id, std::move(path).error());
    fetch.phase = Phase::Renewing;
    fetch.held = false;
    fetch.transfer = multi_.start(api_http_request(context_.client_, HttpMethod::Get, *path));
    by_transfer_[fetch.transfer] = id;
  }

  void end(FetchId id, Result<std::string> bytes) {
    fetches_.erase(id);
    ready_.push_back({id, std::move(bytes)});
  }

  void retry_or_end(FetchId id, Fetch& fetch, Error error) {
    if (fetch.attempt >= 3) return end(id, std::move(error));
    fetch.phase = Phase::Waiting;
    fetch.wake_at = Clock::now() + context_.first_wait_ * (1 << fetch.attempt);
    ++fetch.attempt;
  }

  void finish_transfer(HttpMulti::Completed& done) {
    auto owner = by_transfer_.find(done.id);
    if (owner == by_transfer_.end()) return;
    FetchId id = owner->second;
    by_transfer_.erase(owner);
    auto found = fetches_.find(id);
    if (found == fetches_.end()) return;
    Fetch& fetch = found->second;

    // A transfer held by a pause may have run out of time, or lost a server that gave up
    // waiting: no failure of the fetch, so the step is taken again and no attempt counted.
    if (fetch.held && !done.result.ok() && !too_large(done.result.error())) {
      return fetch.phase == Phase::Renewing ? begin_renewal(id, fetch) : begin_attempt(id, fetch);
    }

    if (fetch.phase == Phase::Renewing) {
      Result<Channel> renewed = read_api_reply<Channel>(api_reply_value(std::move(done.result)));
      if (!renewed.ok()) {
        // A renewal that lost its connection is a failed attempt like any other. Its error
        // stays whole, so the page names it (the connection, a sign-in that ended) rather
        // than with the general sentence.
        const ApiError* api = renewed.error().find<ApiError>();
        if (api != nullptr && api->variant == ApiError::Variant::Network) {
          return retry_or_end(id, fetch, std::move(renewed).error());
        }
        return end(id, std::move(renewed).error());
      }
      context_.store_token(renewed->dlToken);
      // Renewals have a budget of their own: a token that expired does not use up the
      // attempts that ride out dropped connections. Only a store that refuses fresh tokens
      // four times runs it out.
      if (++fetch.renewals >= kRenewals) return end(id, Error("could not download " + fetch.path));
      return begin_attempt(id, fetch);
    }

    if (!done.result.ok()) {
      if (too_large(done.result.error())) return end(id, std::move(done.result).error());
      return retry_or_end(id, fetch, std::move(done.result).error());
    }
    HttpResponse& response = *done.result;
    if (response.status == 200) return end(id, std::move(response.body));
    if (response.status == 403) {
      // Refused a token that another fetch has renewed since: the new one is at hand.
      if (fetch.sent_token != context_.download_token()) return begin_attempt(id, fetch);
      return begin_renewal(id, fetch);
    }
    retry_or_end(
        id, fetch,
        Error("download " + address(fetch) + " failed: HTTP " + http_status_text(response.status)));
  }

  // A reply longer than allowed is final: another attempt would only be as long.
  static bool too_large(const Error& error) {
    const HttpClientError* http = error.find<HttpClientError>();
    return http != nullptr && http->too_large;
  }

  void start_due_attempts() {
    Clock::time_point now = Clock::now();
    for (auto& [id, fetch] : fetches_) {
      if (fetch.phase == Phase::Waiting && fetch.wake_at <= now) begin_attempt(id, fetch);
    }
  }

  DownloadContext& context_;
  std::shared_ptr<BufferPool> body_buffers_;
  HttpMulti multi_;
  FetchId next_id_ = 1;
  std::map<FetchId, Fetch> fetches_;
  std::map<HttpMulti::TransferId, FetchId> by_transfer_;
  std::vector<Completed> ready_;
  std::mutex wake_mutex_;
  std::condition_variable woken_;
  bool wake_requested_ = false;
};

std::unique_ptr<FetchSession> DownloadContext::open_session(
    std::shared_ptr<BufferPool> body_buffers) {
  return std::make_unique<ContentSession>(*this, std::move(body_buffers));
}

}  // namespace hd
