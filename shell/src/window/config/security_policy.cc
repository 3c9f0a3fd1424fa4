/*
 * Readies a page for serving in two steps: fresh random numbers replace the placeholders in its
 * text, then the same numbers go into the policy as "'nonce-N'" sources. `complete_policy` has to
 * be given the `PageNonces` of the very page being sent, since a browser accepts a nonce only when
 * page and policy agree. The policy is split into directives, each changed one is edited as a list
 * of words, and all are joined again.
 */
#include "config/security_policy.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>

namespace hd::window {
namespace {

// Gives at least one part, even for empty text, so callers may use `front()` on the result without
// a check.
std::vector<std::string> split_on(std::string_view text, std::string_view separator) {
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

// An empty leading part brings no separator, so an empty policy is completed to "script-src
// 'self'" and not to "; script-src 'self'".
std::string join_with(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

// The directive's sources after its name, then `added`; the directive is made, with
// 'self' first, when the policy lacks it. 'self' is added to script-src when missing.
void extend_directive(std::vector<std::string>& directives, std::string_view name, bool needs_self,
                      const std::vector<std::string>& added) {
  auto directive = std::find_if(directives.begin(), directives.end(), [&](const std::string& d) {
    return split_on(d, " ").front() == name;
  });
  std::vector<std::string> sources;
  if (directive == directives.end()) {
    sources = {std::string(name), "'self'"};
  } else {
    sources = split_on(*directive, " ");
    if (needs_self && std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
      sources.push_back("'self'");
    }
  }
  sources.insert(sources.end(), added.begin(), added.end());
  if (directive == directives.end()) {
    directives.push_back(join_with(sources, " "));
  } else {
    *directive = join_with(sources, " ");
  }
}

}  // namespace

Result<PageNonces> fill_nonce_placeholders(std::string& page) {
  struct Found {
    std::size_t at;
    std::string_view placeholder;
  };
  std::vector<Found> found;
  for (std::string_view placeholder : {kScriptNoncePlaceholder, kStyleNoncePlaceholder}) {
    for (std::size_t at = page.find(placeholder); at != std::string::npos;
         at = page.find(placeholder, at + placeholder.size())) {
      found.push_back({at, placeholder});
    }
  }
  // The finds are still grouped by kind here; the copy below moves forward through the page and
  // needs them by position.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
  std::vector<std::uint64_t> numbers(found.size());
  if (!numbers.empty() &&
      RAND_bytes(reinterpret_cast<unsigned char*>(numbers.data()),
                 static_cast<int>(numbers.size() * sizeof(std::uint64_t))) != 1) {
    return Error("the system's random source failed");
  }
  PageNonces nonces;
  std::string filled;
  // A 64-bit number has at most 20 digits, fewer than either placeholder has characters, so the
  // filled text never outgrows this.
  filled.reserve(page.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::string number = std::to_string(numbers[i]);
    filled.append(page, copied, found[i].at - copied);
    filled += number;
    copied = found[i].at + found[i].placeholder.size();
    (found[i].placeholder == kScriptNoncePlaceholder ? nonces.script : nonces.style)
        .push_back("'nonce-" + number + "'");
  }
  filled.append(page, copied);
  page = std::move(filled);
  return nonces;
}

std::string complete_policy(std::string_view policy, const std::vector<std::string>& hashes,
                            const PageNonces& nonces) {
  std::vector<std::string> directives = split_on(policy, "; ");
  std::vector<std::string> script_sources = nonces.script;
  script_sources.insert(script_sources.end(), hashes.begin(), hashes.end());
  extend_directive(directives, "script-src", true, script_sources);
  // Without style nonces the policy's styles stay untouched: a newly made style-src would replace
  // the fallback to default-src.
  if (!nonces.style.empty()) extend_directive(directives, "style-src", false, nonces.style);
  return join_with(directives, "; ");
}

}  // namespace hd::window
