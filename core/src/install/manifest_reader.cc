#include "install/manifest_reader.h"

#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>

namespace hd {
namespace {

// A recursive-descent reader of the plain form; every method returns false to give up.
class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : text_(text) {}

  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }

  bool manifest(Manifest& out) {
    enum Key { Format, V, Build, Commit, Flavour, Created, Files };
    static constexpr std::string_view kKeys[] = {"format", "v", "build", "commit", "flavour", "created", "files"};
    unsigned seen = 0;
    return record(kKeys, seen, [&](int which) {
      switch (which) {
        case Format: return string(out.format);
        case V: {
          std::uint64_t v = 0;
          if (!unsigned_number(v) || v > std::numeric_limits<std::uint32_t>::max()) return false;
          out.v = static_cast<std::uint32_t>(v);
          return true;
        }
        case Build: return string(out.build);
        case Commit: return string(out.commit);
        case Flavour: return string(out.flavour);
        case Created: return signed_number(out.created);
        case Files: return array([&] {
            out.files.emplace_back();
            return manifest_file(out.files.back());
          });
      }
      return false;
    }) && seen == 0x7f;
  }

  bool install_index(InstallIndex& out) {
    static constexpr std::string_view kKeys[] = {"build", "manifest", "files"};
    unsigned seen = 0;
    return record(kKeys, seen, [&](int which) {
      if (which == 0) {
        if (null()) return true;
        out.build.emplace();
        return string(*out.build);
      }
      if (which == 1) {
        if (null()) return true;
        out.manifest.emplace();
        return manifest(*out.manifest);
      }
      return object([&](std::string_view path) {
        IndexedFile file;
        if (!indexed_file(file)) return false;
        // The later of two entries for one path counts.
        out.files.insert_or_assign(std::string(path), std::move(file));
        return true;
      });
    }) && (seen & 4u) != 0;
  }

  bool journal(Journal& out) {
    static constexpr std::string_view kKeys[] = {"build", "replace", "remove", "index"};
    unsigned seen = 0;
    return record(kKeys, seen, [&](int which) {
      switch (which) {
        case 0: return string(out.build);
        case 1: return string_list(out.replace);
        case 2: return string_list(out.remove);
        case 3: return install_index(out.index);
      }
      return false;
    }) && seen == 0xf;
  }

 private:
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

  bool manifest_file(ManifestFile& out) {
    static constexpr std::string_view kKeys[] = {"path", "size", "sha256", "chunks", "patches"};
    unsigned seen = 0;
    return record(kKeys, seen, [&](int which) {
      switch (which) {
        case 0: return string(out.path);
        case 1: return unsigned_number(out.size);
        case 2: return string(out.sha256);
        case 3: return array([&] {
            if (!punct('[')) return false;
            ChunkRef chunk;
            if (!string(chunk.key) || !punct(',') || !unsigned_number(chunk.size) || !punct(']')) return false;
            out.chunks.push_back(std::move(chunk));
            return true;
          });
        case 4: return array([&] {
            out.patches.emplace_back();
            return patch(out.patches.back());
          });
      }
      return false;
    }) && (seen & 0xf) == 0xf;
  }

  bool patch(Patch& out) {
    static constexpr std::string_view kKeys[] = {"from", "key", "size", "sha256"};
    unsigned seen = 0;
    return record(kKeys, seen, [&](int which) {
      switch (which) {
        case 0: return string(out.from);
        case 1: return string(out.key);
        case 2: return unsigned_number(out.size);
        case 3: return string(out.sha256);
      }
      return false;
    }) && seen == 0xf;
  }

  bool indexed_file(IndexedFile& out) {
    static constexpr std::string_view kKeys[] = {"size", "mtime", "sha256"};
    unsigned seen = 0;
    return record(kKeys, seen, [&](int which) {
      switch (which) {
        case 0: return unsigned_number(out.size);
        case 1: {
          std::string_view digits;
          if (!number_text(digits)) return false;
          Result<Int128> value = parse_int128(digits);
          if (!value.ok()) return false;
          out.mtime = *value;
          return true;
        }
        case 2: return string(out.sha256);
      }
      return false;
    }) && seen == 0x7;
  }

  bool string_list(std::vector<std::string>& out) {
    return array([&] {
      out.emplace_back();
      return string(out.back());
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
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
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

  bool signed_number(std::int64_t& out) {
    std::string_view digits;
    if (!number_text(digits) || digits.size() > 20) return false;
    Result<Int128> value = parse_int128(digits);
    if (!value.ok() || *value > std::numeric_limits<std::int64_t>::max() ||
        *value < std::numeric_limits<std::int64_t>::min()) {
      return false;
    }
    out = static_cast<std::int64_t>(*value);
    return true;
  }

  // "{" then key ':' value pairs, each value read by `member(key)`, then "}".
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

template <class T, class Read>
Result<T> read_fast_or_generic(std::string_view text, Read read) {
  try {
    PlainReader reader(text);
    T out{};
    if (read(reader, out) && reader.at_end()) return out;
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  }
  return read_json_text<T>(text);
}

}  // namespace

Result<Manifest> read_manifest_json(std::string_view text) {
  return read_fast_or_generic<Manifest>(text, [](PlainReader& r, Manifest& m) { return r.manifest(m); });
}

Result<InstallIndex> read_install_index_json(std::string_view text) {
  return read_fast_or_generic<InstallIndex>(text, [](PlainReader& r, InstallIndex& i) { return r.install_index(i); });
}

Result<Journal> read_journal_json(std::string_view text) {
  return read_fast_or_generic<Journal>(text, [](PlainReader& r, Journal& j) { return r.journal(j); });
}

}  // namespace hd
