/*
 * Takes a page message through its checks in a fixed order (shown address, nesting depth, JSON
 * parse, key) and only then acts on it as a poll, a framework command or one of the program's own.
 * The key moves in two steps: key_for_next_page fills next_page_key_, then forget_page drops the
 * old document's state and copies that key to page_key_. The Reply is made before the first check,
 * so every early return has something to answer through.
 */
#include "bridge/bridge_core.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <utility>

#include "encoding/base64.h"

std::string_view hearthdock_bridge_script();

namespace hd::window {
namespace {

constexpr std::string_view kKeyPlaceholder = "@HEARTHDOCK_BRIDGE_KEY@";
constexpr int kKeyBytes = 32;

// An empty expected key matches nothing, so calls are refused until forget_page has put a key in
// place. Sizes are compared first because CRYPTO_memcmp reads the same count from both sides; its
// time does not tell where they differ.
bool same_key(std::string_view given, std::string_view expected) {
  return !expected.empty() && given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Whether arrays and objects in the JSON text nest deeper than `limit`, told by one pass
// over the text without parsing it. Text that is no JSON at all may be miscounted; the
// parser refuses it next anyway.
bool nested_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    // Brackets inside a string do not count: {"a":"[["} only reaches depth 1. The character after
    // a backslash is skipped, so an escaped quote does not end the string.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

bool is_app_address(std::string_view address) {
  std::string prefix = std::string(kAppOrigin) + "/";
  return address.substr(0, prefix.size()) == prefix;
}

std::string bridge_script_with_key(std::string_view key) {
  std::string script(hearthdock_bridge_script());
  std::size_t at = script.find(kKeyPlaceholder);
  // Only the first placeholder is replaced; a script without one comes back unchanged.
  if (at != std::string::npos) script.replace(at, kKeyPlaceholder.size(), key);
  return script;
}

// framework_ is given the members shell_ and post_, as the parameters are already moved from. It
// has to stay declared after the members it is built from, because members are initialised in
// declaration order.
BridgeCore::BridgeCore(const AppContext& app, std::shared_ptr<shell::ShellContext> shell,
                       std::shared_ptr<shell::Dispatcher> dispatcher, NativeWindow& window,
                       DesktopTray& tray, PostToBridge post)
    : app_(app),
      shell_(std::move(shell)),
      dispatcher_(std::move(dispatcher)),
      post_(std::move(post)),
      framework_{app_, shell_, window, events_, resources_, menus_, tray, trays_, post_, workers_} {
}

Result<std::string> BridgeCore::key_for_next_page() {
  unsigned char bytes[kKeyBytes];
  if (RAND_bytes(bytes, kKeyBytes) != 1) return Error("the system's random source failed");
  next_page_key_ = encode_base64_url(std::string_view(reinterpret_cast<char*>(bytes), kKeyBytes));
  return next_page_key_;
}

void BridgeCore::forget_page() {
  events_.clear();
  resources_.clear();
  // This reads menus_ to learn whether a menu bar is set, so it has to run before menus_ is
  // cleared.
  if (menus_.window_menu) framework_.window.set_menu_bar(std::nullopt, nullptr);
  menus_.clear();
  trays_.by_id.clear();
  page_key_ = next_page_key_;
}

void BridgeCore::on_message(std::string_view shown_address, std::string_view message_json,
                            SendAnswer send) {
  auto reply = std::make_shared<Reply>(std::move(send), post_);
  // Messages carry no origin or frame: judge the page the view shows now, and the key
  // only the top frame's script holds.
  if (!is_app_address(shown_address)) {
    return reply->answer(shell::Answer::refuse(std::string(kForeignCaller)));
  }
  // The call's arguments sit one level below the message itself.
  if (nested_deeper_than(message_json, kMaxCallDepth + 1)) {
    return reply->answer(shell::Answer::refuse(std::string(kTooDeepCall)));
  }
  // Not JSON: also page text that cannot be written as JSON (a lone surrogate).
  nlohmann::json parsed = nlohmann::json::parse(message_json, nullptr, false);
  if (parsed.is_discarded()) {
    return reply->answer(shell::Answer::refuse(std::string(kUnreadableCall)));
  }
  auto key = parsed.is_object() ? parsed.find("key") : parsed.end();
  if (!parsed.is_object() || key == parsed.end() || !key->is_string() ||
      !same_key(key->get_ref<const std::string&>(), page_key_)) {
    return reply->answer(shell::Answer::refuse(std::string(kForeignCaller)));
  }
  auto poll_field = parsed.find("poll");
  if (poll_field != parsed.end() && poll_field->is_boolean() && poll_field->get<bool>()) {
    return events_.poll(std::move(reply));
  }
  auto command_field = parsed.find("command");
  if (command_field == parsed.end() || !command_field->is_string()) {
    return reply->answer(shell::Answer::refuse(std::string(kUnreadableCall)));
  }
  std::string command = command_field->get<std::string>();
  nlohmann::json args = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();

  if (command.find(':') != std::string::npos) {
    // Framework handlers look keys up in the arguments, so anything but an object, such as an
    // array, becomes an empty object here. The dispatcher below gets args as the page sent them.
    const nlohmann::json& object_args = args.is_object() ? args : nlohmann::json::object();
    return run_framework_command(framework_, FrameworkCall{command, object_args, reply});
  }
  bool taken = dispatcher_->invoke(command, args, [reply](shell::Answer answer) {
    Reply::answer_later(reply, std::move(answer));
  });
  if (!taken) reply->answer(shell::Answer::refuse("command " + command + " not found"));
}

void BridgeCore::deliver_event(const std::string& event, const nlohmann::ordered_json& payload) {
  events_.deliver(event, payload);
}

}  // namespace hd::window
