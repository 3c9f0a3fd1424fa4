#include "update/update_feed.h"

namespace hd {

Result<Version> Version::parse(std::string_view text) {
  if (text.empty()) return Error("the version is empty");
  Version version;
  std::uint64_t part = 0;
  bool digits = false;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (!digits) return Error("the version `" + std::string(text) + "` has an empty part");
      version.parts_.push_back(part);
      part = 0;
      digits = false;
      continue;
    }
    char c = text[i];
    if (c < '0' || c > '9') {
      return Error("the version `" + std::string(text) + "` is not numbers joined by dots");
    }
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (part > (UINT64_MAX - digit) / 10) {
      return Error("the version `" + std::string(text) + "` has a part too large");
    }
    part = part * 10 + digit;
    digits = true;
  }
  while (version.parts_.size() > 1 && version.parts_.back() == 0) version.parts_.pop_back();
  return version;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  std::size_t count = std::max(parts_.size(), other.parts_.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t mine = i < parts_.size() ? parts_[i] : 0;
    std::uint64_t theirs = i < other.parts_.size() ? other.parts_[i] : 0;
    if (mine != theirs) return mine <=> theirs;
  }
  return std::strong_ordering::equal;
}

Status check_absolute_address(std::string_view address) {
  auto refuse = [&](const std::string& why) {
    return Error("the address `" + std::string(address) + "` " + why);
  };
  for (char c : address) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return refuse("holds a space or a control character");
    }
  }
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return refuse("is relative: it has no scheme");
  for (std::size_t i = 0; i < colon; ++i) {
    char c = address[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return refuse("has an invalid scheme");
  }
  if (address.substr(colon, 3) != "://") return refuse("has no host");
  std::string_view rest = address.substr(colon + 3);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.empty() || host.front() == ':') return refuse("has an empty host");
  return {};
}

}  // namespace hd
