#include "security_policy.h"

#include <algorithm>

namespace hd::window {
namespace {

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

}  // namespace

std::string complete_policy(std::string_view policy, const std::vector<std::string>& hashes) {
  std::vector<std::string> directives = split(policy, "; ");
  auto script_src = std::find_if(directives.begin(), directives.end(), [](const std::string& d) {
    return split(d, " ").front() == "script-src";
  });
  std::vector<std::string> sources;
  if (script_src == directives.end()) {
    sources = {"script-src", "'self'"};
  } else {
    sources = split(*script_src, " ");
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
      sources.push_back("'self'");
    }
  }
  sources.insert(sources.end(), hashes.begin(), hashes.end());
  if (script_src == directives.end()) {
    directives.push_back(join(sources, " "));
  } else {
    *script_src = join(sources, " ");
  }
  return join(directives, "; ");
}

}  // namespace hd::window
