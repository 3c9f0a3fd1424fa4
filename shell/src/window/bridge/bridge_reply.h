// One page message's answer, in the bridge's own terms: the JSON text of {ok: value} or
// {err: refusal}, sent once. The bridge lives on one thread (the window's); a reply may be
// held and dropped on any thread, but it is answered, and its sender released, only on the
// bridge's thread. A reply dropped unanswered answers that the launcher dropped the call.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_state.h"

namespace hd::window {

// Hands the answer's JSON text to the page. Called at most once, and destroyed, on the
// bridge's thread.
using SendAnswer = std::function<void(const std::string& json)>;

// Runs `work` on the bridge's thread; callable from any thread, never waits for the work.
using PostToBridge = std::function<void(std::function<void()>)>;

inline constexpr std::string_view kDroppedCall = "The launcher dropped this call.";

// The JSON text a value travels to the page as; invalid UTF-8 becomes replacement characters.
std::string answer_text(const nlohmann::ordered_json& value);

// The JSON text of an answer of bytes: {bytes: standard Base64}, which the page's bridge
// script hands the page as the array of numbers the value would be. The window's thread
// turns one string into the page's value many times faster than an array of numbers, and
// the text is a third longer than the bytes, not four times. Any thread.
std::string bytes_answer_text(std::string_view bytes);

class Reply {
 public:
  Reply(SendAnswer send, PostToBridge post) : send_(std::move(send)), post_(std::move(post)) {}
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // On the bridge's thread; every call after the first is ignored.
  void answer(const shell::Answer& answer);
  void send(const nlohmann::ordered_json& value);
  // The answer's text already made (`answer_text`, `bytes_answer_text`), off this thread
  // when it takes long to make.
  void send_text(std::string json);

  // Answers `answer` on the bridge's thread, from any thread.
  static void answer_later(std::shared_ptr<Reply> reply, shell::Answer answer);

 private:
  SendAnswer send_;
  PostToBridge post_;
  bool answered_ = false;
};

}  // namespace hd::window
