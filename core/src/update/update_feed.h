// The launcher's update feed: one JSON document naming the newest launcher and, per
// platform, where its program file is and its minisign signature.
//
//   {"version": "1.0.2", "notes": "...", "date": "2025-05-01T12:00:00Z",
//    "linux-x86_64": {"url": "https://.../hearthdock-1.0.2", "signature": "<Base64 of the .minisig
//    text>"}}
//
// `notes` and `date` (the release's, as text) may be null or absent; other keys (other
// platforms) are ignored.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "errors/result.h"
#include "json/record.h"

namespace hd {

// A dotted version of decimal parts ("1.0.10"). Missing parts count as 0, so "1.0" and
// "1.0.0" are the same version; parts compare as numbers, so 1.0.10 is newer than 1.0.9.
class Version {
 public:
  // Refuses an empty text, an empty part and any character besides digits and dots.
  static Result<Version> parse(std::string_view text);
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }

 private:
  std::vector<std::uint64_t> parts_;
};

// Accepts an absolute address: a scheme, "://", a host, and no space or control
// character. The error says what is wrong with it.
Status check_absolute_address(std::string_view address);

struct FeedRelease {
  std::string url;
  // Missing in the feed reads as none; the install refuses it as a missing signature.
  std::optional<std::string> signature;
};

struct UpdateFeed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::optional<FeedRelease> linux_x86_64;
};

// The platform key this build reads from the feed.
inline constexpr const char* kFeedPlatform = "linux-x86_64";

template <>
struct RecordTraits<FeedRelease> {
  static constexpr const char* name = "FeedRelease";
  static constexpr auto fields =
      std::tuple{field("url", &FeedRelease::url), field("signature", &FeedRelease::signature)};
};

template <>
struct RecordTraits<UpdateFeed> {
  static constexpr const char* name = "UpdateFeed";
  static constexpr auto fields =
      std::tuple{field("version", &UpdateFeed::version), field("notes", &UpdateFeed::notes),
                 field("date", &UpdateFeed::date), field(kFeedPlatform, &UpdateFeed::linux_x86_64)};
};

}  // namespace hd
