// A command's answer, the one shape every handler of the page's commands returns: a JSON
// value, or one sentence that the page shows unchanged.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace hd::shell {

struct Answer {
  bool ok = true;
  nlohmann::ordered_json value;  // when ok
  std::string refusal;           // when not ok

  static Answer of(nlohmann::ordered_json value) { return {true, std::move(value), {}}; }
  static Answer null() { return {true, nullptr, {}}; }
  static Answer refuse(std::string sentence) { return {false, nullptr, std::move(sentence)}; }
};

}  // namespace hd::shell
