/*
 * Turns answers into JSON text and keeps each reply to a single answer. answer and send both end
 * in send_text, which sets answered_ before calling the sender, so later calls return early. The
 * destructor posts the sender away even when it was used, so that it is released on the bridge's
 * thread.
 */
#include "bridge/bridge_reply.h"

#include "encoding/base64.h"

namespace hd::window {

std::string answer_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bytes_answer_text(std::string_view bytes) {
  return "{\"bytes\":\"" + encode_base64_standard(bytes) + "\"}";
}

Reply::~Reply() {
  // Whichever thread drops the last reference, the sender is called and released on the
  // bridge's thread.
  PostToBridge post = std::move(post_);
  post([send = std::move(send_), answered = answered_] {
    if (!answered) send(answer_text({{"err", kDroppedCall}}));
  });
}

void Reply::answer(const shell::Answer& answer) {
  nlohmann::ordered_json wrapped;
  if (answer.ok) {
    wrapped["ok"] = answer.value;
  } else {
    wrapped["err"] = answer.refusal;
  }
  send(wrapped);
}

void Reply::send(const nlohmann::ordered_json& value) {
  if (answered_) return;
  send_text(answer_text(value));
}

void Reply::send_text(std::string json) {
  if (answered_) return;
  answered_ = true;
  send_(json);
}

void Reply::answer_later(std::shared_ptr<Reply> reply, shell::Answer answer) {
  // Copied out first: the next line moves reply into the work, which leaves the pointer null.
  PostToBridge post = reply->post_;
  post([reply = std::move(reply), answer = std::move(answer)] { reply->answer(answer); });
}

}  // namespace hd::window
