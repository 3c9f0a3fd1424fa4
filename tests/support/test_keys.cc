#include "support/test_keys.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "encoding/base64.h"
#include "json/json_node.h"

namespace hd::testing {
namespace {

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "test keys: %s\n", what.c_str());
  std::abort();
}

std::map<std::string, TestKey, std::less<>> load_keys() {
  // Read past `file_system()`, which a test may have replaced with a failing one.
  std::filesystem::path path =
      std::filesystem::path(HEARTHDOCK_SOURCE_DIR) / "tools/studio/test-keys.json";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) give_up("cannot read " + path.string());
  Result<nlohmann::json> json = parse_json_value(text.str());
  if (!json.ok()) give_up(json.error().chain());
  std::map<std::string, TestKey, std::less<>> keys;
  for (const auto& [name, pair] : json->items()) {
    if (!pair.is_object() || !pair.contains("seed")) continue;
    Result<std::string> seed = decode_base64_standard(pair["seed"].get<std::string>());
    if (!seed.ok()) give_up(name + ": " + seed.error().chain());
    keys[name] = TestKey{*seed, pair["public"].get<std::string>()};
  }
  return keys;
}

}  // namespace

const TestKey& test_key(std::string_view name) {
  static const std::map<std::string, TestKey, std::less<>> keys = load_keys();
  auto found = keys.find(name);
  if (found == keys.end()) give_up("no key " + std::string(name));
  return found->second;
}

Envelope sealed(std::string_view format, std::string_view payload, std::string_view key_name,
                std::string_view kid) {
  Result<Envelope> envelope = seal_envelope(format, kid, payload, test_key(key_name).seed);
  if (!envelope.ok()) give_up(envelope.error().chain());
  return std::move(envelope).value();
}

}  // namespace hd::testing
