// A reader of JSON in the plain form this program's large documents take: texts of
// printable ASCII without escapes, whole numbers without fraction or exponent. It reads
// straight into records, without a node tree; every method returns false to give up, and
// `read_plain_or_generic` then hands the text to the generic record reader, so results
// and error messages are always the generic reader's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "errors/result.h"
#include "json/record.h"

namespace hd {

class PlainJsonReader {
 public:
  explicit PlainJsonReader(std::string_view text) : text_(text) {}

  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }

 protected:
  template <std::size_t N>
  static int find(const std::string_view (&keys)[N], std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (keys[i] == key) return static_cast<int>(i);
    }
    return -1;
  }

  // An object whose keys are all among `keys`, none twice; `read(i)` reads the value of
  // `keys[i]`, and `seen` gets bit i.
  template <std::size_t N, typename Read>
  bool record(const std::string_view (&keys)[N], unsigned& seen, Read read) {
    return object([&](std::string_view key) {
      int which = find(keys, key);
      if (which < 0 || (seen & (1u << which)) != 0) return false;
      seen |= 1u << which;
      return read(which);
    });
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

  bool unsigned_number(std::uint64_t& out) {
    std::string_view digits;
    if (!number_text(digits) || digits.front() == '-' || digits.size() > 20) return false;
    std::uint64_t value = 0;
    for (char c : digits) {
      if (__builtin_mul_overflow(value, 10u, &value) ||
          __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value)) {
        return false;
      }
    }
    out = value;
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

  std::string_view text_;
  std::size_t at_ = 0;
};

// `read(reader, out)` on a `Reader` (a `PlainJsonReader`) over `text`; when it gives up,
// or leaves text behind, the generic record reader reads `text` instead.
template <class T, class Reader, class Read>
Result<T> read_plain_or_generic(std::string_view text, Read read) {
  try {
    Reader reader(text);
    T out{};
    if (read(reader, out) && reader.at_end()) return out;
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  }
  return read_json_text<T>(text);
}

}  // namespace hd
