// The release channel reply: which build a game's channel offers now, where its signed
// manifest lies, and the short-lived download token for the content store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/record.h"

namespace hd {

struct Channel {
  std::string channel;
  std::string build;
  std::string manifest;  // absolute address of the signed manifest
  std::string manifestSha256;
  std::uint64_t totalBytes = 0;
  std::optional<std::string> notes;
  std::optional<std::string> minLauncher;
  std::string dlToken;
  std::int64_t dlTokenExpires = 0;
};

template <>
struct RecordTraits<Channel> {
  static constexpr const char* name = "Channel";
  static constexpr auto fields = std::tuple{field("channel", &Channel::channel),
                                            field("build", &Channel::build),
                                            field("manifest", &Channel::manifest),
                                            field("manifestSha256", &Channel::manifestSha256),
                                            field("totalBytes", &Channel::totalBytes),
                                            field("notes", &Channel::notes),
                                            field("minLauncher", &Channel::minLauncher),
                                            field("dlToken", &Channel::dlToken),
                                            field("dlTokenExpires", &Channel::dlTokenExpires)};
};

}  // namespace hd
