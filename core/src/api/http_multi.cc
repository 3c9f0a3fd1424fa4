/*
 * Runs many curl transfers from one thread. `start` gives each request an id and keeps it in
 * `transfers_`; the handle joins the multi handle at once or, while paused, its id waits in
 * `unsent_`. `perform` lets curl work, and `collect` matches finished handles back to their ids.
 * Requests that fail outside `perform` are parked in `failed_`, which the next `perform` hands out
 * first.
 */
#include "api/http_multi.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "api/http_transfer.h"

namespace hd {
namespace {

CURLM* as_multi(void* handle) { return static_cast<CURLM*>(handle); }

}  // namespace

HttpMulti::HttpMulti(std::shared_ptr<const HttpClient> client) : client_(std::move(client)) {
  http_detail::ensure_curl_global();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) {
    std::fprintf(stderr, "http client\n");
    std::abort();
  }
}

// Handles leave the multi handle before `transfers_` destroys them, and the multi handle is
// cleaned up last, the order curl asks for. Removing a handle that was never added does nothing.
HttpMulti::~HttpMulti() {
  for (auto& [id, transfer] : transfers_) {
    curl_multi_remove_handle(as_multi(multi_), transfer->handle());
  }
  transfers_.clear();
  curl_multi_cleanup(as_multi(multi_));
}

HttpMulti::TransferId HttpMulti::start(const HttpRequest& request) {
  TransferId id = next_id_++;
  auto transfer = std::make_unique<http_detail::Transfer>(*client_, http_detail::new_easy_handle());
  Status prepared = transfer->prepare(request);
  if (!prepared.ok()) {
    // The caller gets an id even for a request that cannot be set up, so its error arrives the
    // same way as that of a request that failed on the network.
    failed_.push_back(Completed{id, std::move(prepared).error()});
    return id;
  }
  // The id rides in the handle's private pointer, the value itself and not an address; `collect`
  // reads it back to find the transfer.
  curl_easy_setopt(transfer->handle(), CURLOPT_PRIVATE,
                   reinterpret_cast<char*>(static_cast<std::uintptr_t>(id)));
  transfers_.emplace(id, std::move(transfer));
  if (paused_) {
    unsent_.insert(id);
  } else {
    send(id);
  }
  return id;
}

// `id` must be in `transfers_`, as the lookup is not checked. A handle curl refuses moves to
// `failed_`, so `pending` still counts it.
void HttpMulti::send(TransferId id) {
  auto found = transfers_.find(id);
  CURLMcode added = curl_multi_add_handle(as_multi(multi_), found->second->handle());
  if (added != CURLM_OK) {
    failed_.push_back(Completed{
        id, http_client_error(HttpClientError::Class::Transfer, curl_multi_strerror(added))});
    transfers_.erase(found);
  }
}

void HttpMulti::set_paused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    for (auto& [id, transfer] : transfers_) {
      if (unsent_.count(id) != 0) continue;
      // A request without a connection yet cannot be held, and has taken in nothing: it
      // waits to be sent like one started now.
      if (curl_easy_pause(transfer->handle(), CURLPAUSE_ALL) != CURLE_OK) {
        curl_multi_remove_handle(as_multi(multi_), transfer->handle());
        unsent_.insert(id);
      }
    }
    return;
  }
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    // Stepping on first keeps `it` valid when `current` is erased below.
    auto current = it++;
    if (unsent_.count(current->first) != 0) continue;
    // Letting go hands over what curl kept meanwhile; a failure there ends the request.
    CURLcode code = curl_easy_pause(current->second->handle(), CURLPAUSE_CONT);
    if (code == CURLE_OK) continue;
    curl_multi_remove_handle(as_multi(multi_), current->second->handle());
    failed_.push_back(
        Completed{current->first, http_detail::whole_response(current->second->finish(code))});
    transfers_.erase(current);
  }
  std::set<TransferId> waiting;
  // `unsent_` is emptied before sending, since an id in it means its handle is not in the multi
  // handle. `send` may erase from `transfers_`, so the loop walks this separate set.
  waiting.swap(unsent_);
  for (TransferId id : waiting) send(id);
}

void HttpMulti::cancel(TransferId id) {
  auto found = transfers_.find(id);
  if (found != transfers_.end()) {
    unsent_.erase(id);
    curl_multi_remove_handle(as_multi(multi_), found->second->handle());
    transfers_.erase(found);
    return;
  }
  // The request may already have failed without being reported; taking it out of `failed_` keeps
  // it from being reported. An unknown id changes nothing.
  for (auto it = failed_.begin(); it != failed_.end(); ++it) {
    if (it->id == id) {
      failed_.erase(it);
      return;
    }
  }
}

void HttpMulti::collect(std::vector<Completed>& out) {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(as_multi(multi_), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    char* tag = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &tag);
    auto id = static_cast<TransferId>(reinterpret_cast<std::uintptr_t>(tag));
    // The result is copied out before the handle is removed, because curl's message does not
    // outlive that call.
    CURLcode code = message->data.result;
    auto found = transfers_.find(id);
    if (found == transfers_.end()) continue;
    curl_multi_remove_handle(as_multi(multi_), found->second->handle());
    out.push_back(Completed{id, http_detail::whole_response(found->second->finish(code))});
    transfers_.erase(found);
  }
}

std::vector<HttpMulti::Completed> HttpMulti::perform(std::chrono::milliseconds max_wait) {
  std::vector<Completed> out = std::move(failed_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  failed_.clear();
  if (transfers_.empty()) return out;

  int running = 0;
  CURLMcode code = curl_multi_perform(as_multi(multi_), &running);
  collect(out);
  // Waits only when there is nothing to hand out: an earlier failure or a transfer finished by the
  // first pass returns without delay. The second pass handles whatever ended the wait.
  if (out.empty() && code == CURLM_OK && !transfers_.empty()) {
    curl_multi_poll(as_multi(multi_), nullptr, 0, static_cast<int>(max_wait.count()), nullptr);
    code = curl_multi_perform(as_multi(multi_), &running);
    collect(out);
  }
  if (code != CURLM_OK) {
    // The multi handle itself broke: every transfer ends with that error.
    for (auto& [id, transfer] : transfers_) {
      curl_multi_remove_handle(as_multi(multi_), transfer->handle());
      out.push_back(Completed{
          id, http_client_error(HttpClientError::Class::Transfer, curl_multi_strerror(code))});
    }
    transfers_.clear();
    unsent_.clear();
  }
  return out;
}

void HttpMulti::wakeup() { curl_multi_wakeup(as_multi(multi_)); }

}  // namespace hd
