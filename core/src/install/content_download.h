// The content download of an install: every patch and chunk request goes through one
// `DownloadContext`, which sends the release channel's download token, repeats failed
// requests after growing waits, and renews the token through the channel request when
// the content store answers 403.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "api/api_client.h"
#include "install/download_source.h"

namespace hd {

class DownloadContext : public DownloadSource,
                        public std::enable_shared_from_this<DownloadContext> {
 public:
  // The content base is the manifest address before its first "/manifests/", or the whole
  // address when it has none.
  DownloadContext(ApiClient client, std::string game_id, std::string channel_id,
                  const std::string& manifest_address, std::string download_token);

  const std::string& content_base() const { return content_base_; }
  std::string download_token() const;

  // Fetches ride out up to three failures, waiting 500, 1,000, then 2,000 ms (`retry_wait`
  // scales them for tests), the fourth ending the fetch with its error; a renewal that
  // loses its connection is such a failure. A 403 tries again at once: with the token
  // another fetch renewed since, or after renewing it, four renewals at the most (then
  // "could not download {path}"). Any other failure of a renewal ends the fetch with it.
  std::unique_ptr<FetchSession> open_session(std::shared_ptr<BufferPool> body_buffers) override;

  void set_retry_wait_for_testing(std::chrono::milliseconds first_wait) {
    first_wait_ = first_wait;
  }

 private:
  friend class ContentSession;
  void store_token(std::string token);

  ApiClient client_;
  std::string game_id_;
  std::string channel_id_;
  std::string content_base_;
  mutable std::mutex token_mutex_;
  std::string token_;
  std::chrono::milliseconds first_wait_{500};
};

// The part of a manifest address before the first "/manifests/", or the whole address.
std::string content_base_of(const std::string& manifest_address);

}  // namespace hd
