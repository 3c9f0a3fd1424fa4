// A reader of JSON in the plain form this program's large documents take: texts of
// printable ASCII without escapes, whole numbers without fraction or exponent, records as
// objects whose keys are all the record's own. It reads straight into records by their
// field tables (json/record.h), without a node tree; every method returns false to give
// up, and `read_plain_or_events` then hands the text to the event record reader, so
// results and error messages are always those of the record readers' rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "errors/result.h"
#include "json/record.h"
#include "json/record_events.h"

namespace hd {

class PlainJsonReader {
 public:
  explicit PlainJsonReader(std::string_view text) : text_(text) {}

  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }

  // A value of `T` as the record readers read it, or false. Types of their own read
  // through `read_plain(PlainJsonReader&, T&)`, found by argument-dependent lookup.
  template <class T>
  bool value(T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
      return string(out);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8) {
      return integer(out);
    } else if constexpr (json_detail::is_optional<T>::value) {
      if (null()) {
        out.reset();
        return true;
      }
      out.emplace();
      return value(*out);
    } else if constexpr (json_detail::is_vector<T>::value) {
      return array([&] {
        out.emplace_back();
        return value(out.back());
      });
    } else if constexpr (json_detail::is_map<T>::value) {
      return object([&](std::string_view key) {
        typename T::mapped_type entry{};
        if (!value(entry)) return false;
        // The later of two entries for one key counts.
        out.insert_or_assign(std::string(key), std::move(entry));
        return true;
      });
    } else if constexpr (json_detail::is_tuple<T>::value) {
      return tuple(out, std::make_index_sequence<json_detail::field_count<T>>{});
    } else if constexpr (json_detail::is_record<T>::value) {
      return record(out, std::make_index_sequence<json_detail::field_count<T>>{});
    } else {
      return read_plain(*this, out);
    }
  }

  template <class T>
  bool integer(T& out) {
    std::string_view digits;
    if (!number_text(digits) || digits.size() > 20) return false;
    bool negative = digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    // A negative number's magnitude may reach one past the largest positive value.
    std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) +
                          (negative && std::is_signed_v<T> ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (char c : digits) {
      if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
          __builtin_add_overflow(magnitude, static_cast<unsigned>(c - '0'), &magnitude)) {
        return false;
      }
    }
    // "-0" is zero to every reader; other negative values of an unsigned field are not ours.
    if (magnitude > limit || (negative && !std::is_signed_v<T> && magnitude != 0)) return false;
    out = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    return true;
  }

  void skip_space() {
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  bool punct(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool peek(char c) {
    skip_space();
    return at_ < text_.size() && text_[at_] == c;
  }

  bool null() {
    skip_space();
    if (text_.substr(at_, 4) != "null") return false;
    at_ += 4;
    return true;
  }

  // Plain printable ASCII only: anything else is for the generic reader to judge.
  bool string_view_of(std::string_view& out) {
    if (!punct('"')) return false;
    std::size_t start = at_;
    while (at_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        out = text_.substr(start, at_ - start);
        ++at_;
        return true;
      }
      if (c < 0x20 || c >= 0x7f || c == '\\') return false;
      ++at_;
    }
    return false;
  }

  bool string(std::string& out) {
    std::string_view view;
    if (!string_view_of(view)) return false;
    out.assign(view);
    return true;
  }

  // An optional '-' and digits without a leading zero, then no fraction or exponent.
  bool number_text(std::string_view& out) {
    skip_space();
    std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    std::size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) return false;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E'))
      return false;
    out = text_.substr(start, at_ - start);
    return true;
  }

  template <class Member>
  bool object(Member&& member) {
    if (!punct('{')) return false;
    if (peek('}')) return punct('}');
    while (true) {
      std::string_view key;
      if (!string_view_of(key) || !punct(':') || !member(key)) return false;
      if (peek(',')) {
        ++at_;
        continue;
      }
      return punct('}');
    }
  }

  template <class Item>
  bool array(Item&& item) {
    if (!punct('[')) return false;
    if (peek(']')) return punct(']');
    while (true) {
      if (!item()) return false;
      if (peek(',')) {
        ++at_;
        continue;
      }
      return punct(']');
    }
  }

  // An object of `R`'s keys only, none twice, every required one given.
  template <class R, std::size_t... I>
  bool record(R& out, std::index_sequence<I...>) {
    static constexpr std::array<std::string_view, sizeof...(I)> keys{
        std::string_view(std::get<I>(RecordTraits<R>::fields).key)...};
    constexpr std::uint64_t required =
        ((json_detail::is_required<R, I>() ? std::uint64_t{1} << I : 0) | ... | 0);
    std::uint64_t seen = 0;
    return object([&](std::string_view key) {
             bool read = false;
             bool matched =
                 ((key == keys[I]
                       ? (read = (seen & (std::uint64_t{1} << I)) == 0 &&
                                 (seen |= std::uint64_t{1} << I,
                                  value(out.*(std::get<I>(RecordTraits<R>::fields).member))),
                          true)
                       : false) ||
                  ...);
             return matched && read;
           }) &&
           (seen & required) == required;
  }

  template <class R, std::size_t... I>
  bool tuple(R& out, std::index_sequence<I...>) {
    if (!punct('[')) return false;
    std::size_t at = 0;
    bool read = ((((at++ == 0 || punct(',')) &&
                   value(out.*(std::get<I>(RecordTraits<R>::fields).member)))) &&
                 ...);
    return read && punct(']');
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The plain reader's `T` from `text`; when it gives up, or leaves text behind, the event
// record reader reads `text` instead.
template <class T>
Result<T> read_plain_or_events(std::string_view text) {
  try {
    PlainJsonReader reader(text);
    T out{};
    if (reader.value(out) && reader.at_end()) return out;
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  }
  return read_record_events<T>(text);
}

}  // namespace hd
