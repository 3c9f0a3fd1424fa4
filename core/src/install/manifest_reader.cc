#include "install/manifest_reader.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "json/plain_reader.h"

namespace hd {
namespace {

// The manifest, index and journal records over the plain reader.
class PlainReader : public PlainJsonReader {
 public:
  using PlainJsonReader::PlainJsonReader;

  bool manifest(Manifest& out) {
    enum Key { Format, V, Build, Commit, Flavour, Created, Files };
    static constexpr std::string_view kKeys[] = {"format",  "v",       "build", "commit",
                                                 "flavour", "created", "files"};
    unsigned seen = 0;
    return record(kKeys, seen,
                  [&](int which) {
                    switch (which) {
                      case Format:
                        return string(out.format);
                      case V: {
                        std::uint64_t v = 0;
                        if (!unsigned_number(v) || v > std::numeric_limits<std::uint32_t>::max())
                          return false;
                        out.v = static_cast<std::uint32_t>(v);
                        return true;
                      }
                      case Build:
                        return string(out.build);
                      case Commit:
                        return string(out.commit);
                      case Flavour:
                        return string(out.flavour);
                      case Created:
                        return signed_number(out.created);
                      case Files:
                        return array([&] {
                          out.files.emplace_back();
                          return manifest_file(out.files.back());
                        });
                    }
                    return false;
                  }) &&
           seen == 0x7f;
  }

  bool install_index(InstallIndex& out) {
    static constexpr std::string_view kKeys[] = {"build", "manifest", "files"};
    unsigned seen = 0;
    return record(kKeys, seen,
                  [&](int which) {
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
                  }) &&
           (seen & 4u) != 0;
  }

  bool journal(Journal& out) {
    static constexpr std::string_view kKeys[] = {"build", "replace", "remove", "index", "kind"};
    unsigned seen = 0;
    return record(kKeys, seen,
                  [&](int which) {
                    switch (which) {
                      case 0:
                        return string(out.build);
                      case 1:
                        return string_list(out.replace);
                      case 2:
                        return string_list(out.remove);
                      case 3:
                        return install_index(out.index);
                      case 4: {
                        if (null()) return true;
                        // An unknown kind is for the generic reader to refuse.
                        std::string text;
                        if (!string(text)) return false;
                        std::optional<SwapKind> kind = swap_kind_named(text);
                        if (kind) out.kind = *kind;
                        return kind.has_value();
                      }
                    }
                    return false;
                  }) &&
           (seen & 0xf) == 0xf;
  }

 private:
  bool manifest_file(ManifestFile& out) {
    static constexpr std::string_view kKeys[] = {"path", "size", "sha256", "chunks", "patches"};
    unsigned seen = 0;
    return record(kKeys, seen,
                  [&](int which) {
                    switch (which) {
                      case 0:
                        return string(out.path);
                      case 1:
                        return unsigned_number(out.size);
                      case 2:
                        return string(out.sha256);
                      case 3:
                        return array([&] {
                          if (!punct('[')) return false;
                          ChunkRef chunk;
                          if (!string(chunk.key) || !punct(',') || !unsigned_number(chunk.size) ||
                              !punct(']'))
                            return false;
                          out.chunks.push_back(std::move(chunk));
                          return true;
                        });
                      case 4:
                        return array([&] {
                          out.patches.emplace_back();
                          return patch(out.patches.back());
                        });
                    }
                    return false;
                  }) &&
           (seen & 0xf) == 0xf;
  }

  bool patch(Patch& out) {
    static constexpr std::string_view kKeys[] = {"from", "key", "size", "sha256"};
    unsigned seen = 0;
    return record(kKeys, seen,
                  [&](int which) {
                    switch (which) {
                      case 0:
                        return string(out.from);
                      case 1:
                        return string(out.key);
                      case 2:
                        return unsigned_number(out.size);
                      case 3:
                        return string(out.sha256);
                    }
                    return false;
                  }) &&
           seen == 0xf;
  }

  bool indexed_file(IndexedFile& out) {
    static constexpr std::string_view kKeys[] = {"size", "mtime", "sha256"};
    unsigned seen = 0;
    return record(kKeys, seen,
                  [&](int which) {
                    switch (which) {
                      case 0:
                        return unsigned_number(out.size);
                      case 1: {
                        std::string_view digits;
                        if (!number_text(digits)) return false;
                        Result<Int128> value = parse_int128(digits);
                        if (!value.ok()) return false;
                        out.mtime = *value;
                        return true;
                      }
                      case 2:
                        return string(out.sha256);
                    }
                    return false;
                  }) &&
           seen == 0x7;
  }

  bool string_list(std::vector<std::string>& out) {
    return array([&] {
      out.emplace_back();
      return string(out.back());
    });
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
};

}  // namespace

Result<Manifest> read_manifest_json(std::string_view text) {
  return read_plain_or_generic<Manifest, PlainReader>(
      text, [](PlainReader& r, Manifest& m) { return r.manifest(m); });
}

Result<InstallIndex> read_install_index_json(std::string_view text) {
  return read_plain_or_generic<InstallIndex, PlainReader>(
      text, [](PlainReader& r, InstallIndex& i) { return r.install_index(i); });
}

Result<Journal> read_journal_json(std::string_view text) {
  return read_plain_or_generic<Journal, PlainReader>(
      text, [](PlainReader& r, Journal& j) { return r.journal(j); });
}

}  // namespace hd
