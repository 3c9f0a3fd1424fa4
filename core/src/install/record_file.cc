#include "install/record_file.h"
#include "install/manifest_reader.h"

#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "install/install_layout.h"
#include "json/json_node.h"

namespace hd {

namespace {

// An index or journal no larger than this is read whole, by the fast reader; a larger one
// is read in pieces into its records, so that its text and a tree of it are never held
// beside them (a kept index of a large build runs to hundreds of megabytes).
constexpr std::uint64_t kWholeRecordBytes = 16ull << 20;
constexpr std::size_t kReadPiece = 1 << 20;

// The bytes of a file as an input iterator, read a piece at a time.
class PieceSource {
 public:
  explicit PieceSource(ReadableFile& file) : file_(file) { buffer_.resize(kReadPiece); }
  // The byte at the position, or -1 at the end (or after a failed read, kept in `status`).
  int peek() {
    if (at_ == size_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[at_]);
  }
  void next() { ++at_; }
  Status status;

 private:
  bool fill() {
    if (!status.ok()) return false;
    Result<std::size_t> got = file_.read(buffer_.data(), buffer_.size());
    if (!got.ok()) {
      status = std::move(got).error();
      return false;
    }
    at_ = 0;
    size_ = *got;
    return size_ > 0;
  }
  ReadableFile& file_;
  std::string buffer_;
  std::size_t at_ = 0;
  std::size_t size_ = 0;
};

class PieceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  PieceIterator() = default;
  explicit PieceIterator(PieceSource& source) : source_(&source) {}
  char operator*() const { return static_cast<char>(source_->peek()); }
  PieceIterator& operator++() {
    source_->next();
    return *this;
  }
  PieceIterator operator++(int) {
    PieceIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const PieceIterator& other) const { return at_end() == other.at_end(); }

 private:
  bool at_end() const { return source_ == nullptr || source_->peek() < 0; }
  PieceSource* source_ = nullptr;
};

// Builds an install index or a journal straight from the parser's events: no node tree,
// each record filled as its text goes by, by the record reader's rules: a record is an
// object (keys in any order, unknown ones passed over) or an array of its fields; one that
// lacks a field it must have, repeats one, or holds a value of the wrong type refuses the
// whole text.
class RecordEvents {
 public:
  explicit RecordEvents(InstallIndex& index) { stack_.push_back({Kind::IndexTop, &index}); }
  explicit RecordEvents(Journal& journal) { stack_.push_back({Kind::JournalTop, &journal}); }

  bool done() const { return finished_; }

  bool null() { return scalar(Value{Type::Null}); }
  bool boolean(bool) { return false; }
  bool number_integer(std::int64_t value) {
    Value v{Type::Integer};
    v.integer = value;
    return scalar(v);
  }
  bool number_unsigned(std::uint64_t value) {
    Value v{Type::Unsigned};
    v.unsigned_value = value;
    return scalar(v);
  }
  bool number_float(double, const std::string& text) {
    Value v{Type::Float};
    v.text = &text;
    return scalar(v);
  }
  bool string(std::string& text) {
    Value v{Type::String};
    v.string = &text;
    return scalar(v);
  }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool key(std::string& name) {
    Frame& top = stack_.back();
    if (top.kind == Kind::Skip) return true;
    if (top.kind == Kind::FilesMap) {
      pending_path_ = std::move(name);
      top.key = 0;
      return true;
    }
    int which = key_number(top.kind, name);
    // A key of no field is passed over, with its value, as the record reader does.
    if (which < 0) {
      top.key = kSkipKey;
      return true;
    }
    if ((top.seen & (1u << which)) != 0) return false;
    top.seen |= 1u << which;
    top.key = which;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum class Kind {
    IndexTop,
    JournalTop,
    Index,
    Journal,
    StringList,
    Manifest,
    FileList,
    File,
    ChunkList,
    Chunk,
    PatchList,
    Patch,
    FilesMap,
    Indexed,
    Skip,
  };
  static constexpr int kSkipKey = -2;
  enum class Type { Null, Integer, Unsigned, Float, String };
  struct Value {
    Type type;
    std::int64_t integer = 0;
    std::uint64_t unsigned_value = 0;
    const std::string* text = nullptr;
    std::string* string = nullptr;
  };
  struct Frame {
    Kind kind;
    void* target;
    int key = -1;
    unsigned seen = 0;
    // A record written as an array: its fields by position.
    bool positional = false;
    int position = 0;
  };

  // How many fields a record has, and how many of them an array must hold at least.
  static int field_count(Kind kind) {
    switch (kind) {
      case Kind::Index:
        return 3;
      case Kind::Journal:
        return 5;
      case Kind::Manifest:
        return 7;
      case Kind::File:
        return 5;
      case Kind::Patch:
        return 4;
      case Kind::Indexed:
        return 3;
      default:
        return 0;
    }
  }
  static int min_positions(Kind kind) {
    return kind == Kind::Journal || kind == Kind::File ? 4 : field_count(kind);
  }

  // Before a value inside the top frame: a positional record's next field, and whether
  // the value is one to pass over. False ends the reading.
  bool take(bool& skip) {
    Frame& top = stack_.back();
    skip = top.kind == Kind::Skip || top.key == kSkipKey;
    if (!top.positional) return true;
    if (top.position >= field_count(top.kind)) return false;
    top.key = top.position++;
    top.seen |= 1u << top.key;
    return true;
  }

  static int key_number(Kind kind, std::string_view name) {
    static constexpr std::string_view kIndex[] = {"build", "manifest", "files"};
    static constexpr std::string_view kJournal[] = {"build", "replace", "remove", "index", "kind"};
    static constexpr std::string_view kManifest[] = {"format",  "v",       "build", "commit",
                                                     "flavour", "created", "files"};
    static constexpr std::string_view kFile[] = {"path", "size", "sha256", "chunks", "patches"};
    static constexpr std::string_view kPatch[] = {"from", "key", "size", "sha256"};
    static constexpr std::string_view kIndexed[] = {"size", "mtime", "sha256"};
    auto find = [&](auto& keys) {
      for (std::size_t i = 0; i < std::size(keys); ++i) {
        if (keys[i] == name) return static_cast<int>(i);
      }
      return -1;
    };
    switch (kind) {
      case Kind::Index:
        return find(kIndex);
      case Kind::Journal:
        return find(kJournal);
      case Kind::Manifest:
        return find(kManifest);
      case Kind::File:
        return find(kFile);
      case Kind::Patch:
        return find(kPatch);
      case Kind::Indexed:
        return find(kIndexed);
      default:
        return -1;
    }
  }

  // The keys a record must have.
  static unsigned required(Kind kind) {
    switch (kind) {
      case Kind::Index:
        return 0x4;
      case Kind::Journal:
        return 0xf;
      case Kind::Manifest:
        return 0x7f;
      case Kind::File:
        return 0xf;
      case Kind::Patch:
        return 0xf;
      case Kind::Indexed:
        return 0x7;
      default:
        return 0;
    }
  }

  static bool as_unsigned(const Value& v, std::uint64_t& out) {
    if (v.type != Type::Unsigned) return false;
    out = v.unsigned_value;
    return true;
  }
  static bool as_text(const Value& v, std::string& out) {
    if (v.type != Type::String) return false;
    out = std::move(*v.string);
    return true;
  }

  // A value that is no object or array, where the top frame is.
  bool scalar(const Value& v) {
    if (finished_) return false;
    bool skip = false;
    if (!take(skip)) return false;
    if (skip) return true;
    Frame& top = stack_.back();
    switch (top.kind) {
      case Kind::Index: {
        auto& index = *static_cast<InstallIndex*>(top.target);
        if (top.key == 0) {
          if (v.type == Type::Null) return true;
          index.build.emplace();
          return as_text(v, *index.build);
        }
        return top.key == 1 && v.type == Type::Null;
      }
      case Kind::Journal: {
        auto& journal = *static_cast<Journal*>(top.target);
        if (top.key == 0) return as_text(v, journal.build);
        if (top.key != 4) return false;
        if (v.type == Type::Null) return true;
        std::string text;
        if (!as_text(v, text)) return false;
        std::optional<SwapKind> kind = swap_kind_named(text);
        if (kind) journal.kind = *kind;
        return kind.has_value();
      }
      case Kind::StringList: {
        auto& list = *static_cast<std::vector<std::string>*>(top.target);
        list.emplace_back();
        return as_text(v, list.back());
      }
      case Kind::Manifest: {
        auto& manifest = *static_cast<Manifest*>(top.target);
        switch (top.key) {
          case 0:
            return as_text(v, manifest.format);
          case 1: {
            std::uint64_t number = 0;
            if (!as_unsigned(v, number) || number > std::numeric_limits<std::uint32_t>::max())
              return false;
            manifest.v = static_cast<std::uint32_t>(number);
            return true;
          }
          case 2:
            return as_text(v, manifest.build);
          case 3:
            return as_text(v, manifest.commit);
          case 4:
            return as_text(v, manifest.flavour);
          case 5:
            if (v.type == Type::Integer) {
              manifest.created = v.integer;
              return true;
            }
            if (v.type != Type::Unsigned ||
                v.unsigned_value >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
              return false;
            manifest.created = static_cast<std::int64_t>(v.unsigned_value);
            return true;
        }
        return false;
      }
      case Kind::File: {
        auto& file = *static_cast<ManifestFile*>(top.target);
        if (top.key == 0) return as_text(v, file.path);
        if (top.key == 1) return as_unsigned(v, file.size);
        if (top.key == 2) return as_text(v, file.sha256);
        return false;
      }
      case Kind::Chunk: {
        auto& chunk = *static_cast<ChunkRef*>(top.target);
        int position = top.key++;
        if (position == 0) return as_text(v, chunk.key);
        if (position == 1) return as_unsigned(v, chunk.size);
        return false;
      }
      case Kind::Patch: {
        auto& patch = *static_cast<Patch*>(top.target);
        switch (top.key) {
          case 0:
            return as_text(v, patch.from);
          case 1:
            return as_text(v, patch.key);
          case 2:
            return as_unsigned(v, patch.size);
          case 3:
            return as_text(v, patch.sha256);
        }
        return false;
      }
      case Kind::Indexed: {
        auto& file = *static_cast<IndexedFile*>(top.target);
        if (top.key == 0) return as_unsigned(v, file.size);
        if (top.key == 2) return as_text(v, file.sha256);
        if (top.key != 1) return false;
        if (v.type == Type::Integer) {
          file.mtime = v.integer;
        } else if (v.type == Type::Unsigned) {
          file.mtime = static_cast<Int128>(v.unsigned_value);
        } else if (v.type == Type::Float && v.text->find_first_of(".eE") == std::string::npos) {
          Result<Int128> value = parse_int128(*v.text);
          if (!value.ok()) return false;
          file.mtime = *value;
        } else {
          return false;
        }
        return true;
      }
      default:
        return false;
    }
  }

  // An object (`object`) or an array starts where the top frame is.
  bool open(bool object) {
    if (finished_) return false;
    bool skip = false;
    if (!take(skip)) return false;
    if (skip) {
      stack_.push_back({Kind::Skip, nullptr});
      return true;
    }
    Frame& top = stack_.back();
    auto push = [&](Kind kind, void* target) {
      stack_.push_back({kind, target});
      return true;
    };
    // A record, as an object or as an array of its fields.
    auto push_record = [&](Kind kind, void* target) {
      stack_.push_back({kind, target});
      stack_.back().positional = !object;
      return true;
    };
    switch (top.kind) {
      case Kind::IndexTop:
        return push_record(Kind::Index, top.target);
      case Kind::JournalTop:
        return push_record(Kind::Journal, top.target);
      case Kind::Index: {
        auto& index = *static_cast<InstallIndex*>(top.target);
        if (top.key == 1) {
          index.manifest.emplace();
          return push_record(Kind::Manifest, &*index.manifest);
        }
        return top.key == 2 && object && push(Kind::FilesMap, &index.files);
      }
      case Kind::Journal: {
        auto& journal = *static_cast<Journal*>(top.target);
        if (top.key == 1 && !object) return push(Kind::StringList, &journal.replace);
        if (top.key == 2 && !object) return push(Kind::StringList, &journal.remove);
        return top.key == 3 && push_record(Kind::Index, &journal.index);
      }
      case Kind::Manifest: {
        auto& manifest = *static_cast<Manifest*>(top.target);
        return top.key == 6 && !object && push(Kind::FileList, &manifest.files);
      }
      case Kind::FileList: {
        auto& files = *static_cast<std::vector<ManifestFile>*>(top.target);
        files.emplace_back();
        return push_record(Kind::File, &files.back());
      }
      case Kind::File: {
        auto& file = *static_cast<ManifestFile*>(top.target);
        if (top.key == 3 && !object) return push(Kind::ChunkList, &file.chunks);
        return top.key == 4 && !object && push(Kind::PatchList, &file.patches);
      }
      case Kind::ChunkList: {
        if (object) return false;
        auto& chunks = *static_cast<std::vector<ChunkRef>*>(top.target);
        chunks.emplace_back();
        if (!push(Kind::Chunk, &chunks.back())) return false;
        stack_.back().key = 0;
        return true;
      }
      case Kind::PatchList: {
        auto& patches = *static_cast<std::vector<Patch>*>(top.target);
        patches.emplace_back();
        return push_record(Kind::Patch, &patches.back());
      }
      case Kind::FilesMap:
        indexed_ = IndexedFile();
        return push_record(Kind::Indexed, &indexed_);
      default:
        return false;
    }
  }

  bool close() {
    Frame top = stack_.back();
    if (top.kind == Kind::Skip) {
      stack_.pop_back();
      return true;
    }
    if (top.kind == Kind::Chunk) {
      if (top.key != 2) return false;
    } else if (top.positional) {
      if (top.position < min_positions(top.kind)) return false;
    } else if ((top.seen & required(top.kind)) != required(top.kind)) {
      return false;
    }
    stack_.pop_back();
    if (top.kind == Kind::Indexed) {
      auto& files = *static_cast<std::map<std::string, IndexedFile>*>(stack_.back().target);
      // The later of two entries for one path counts.
      files.insert_or_assign(std::move(pending_path_), std::move(indexed_));
    }
    if (stack_.size() == 1) finished_ = true;
    return true;
  }

  std::vector<Frame> stack_;
  std::string pending_path_;
  IndexedFile indexed_;
  bool finished_ = false;
};

// Reads the record in `path`: whole when small, else in pieces through `RecordEvents`.
template <typename Record>
Result<Record> read_record_file(const Path& path,
                                Result<Record> (*read_whole)(std::string_view text)) {
  ASSIGN_OR_RETURN(FileInfo info, file_system().stat(path, FollowLinks::Yes));
  if (info.size_bytes <= kWholeRecordBytes) {
    ASSIGN_OR_RETURN(std::string text, read_file(path, kWholeRecordBytes));
    return read_whole(text);
  }
  if (info.size_bytes > kMaxLauncherRecordBytes) {
    return Error(escape_control_characters(path.string()) + " is larger than " +
                 std::to_string(kMaxLauncherRecordBytes) + " bytes");
  }
  ASSIGN_OR_RETURN(std::unique_ptr<ReadableFile> file, file_system().open_read(path));
  PieceSource source(*file);
  Record record;
  RecordEvents events(record);
  bool parsed = nlohmann::json::sax_parse(PieceIterator(source), PieceIterator(), &events);
  RETURN_IF_ERROR(source.status);
  if (!parsed || !events.done()) {
    return Error("malformed " + escape_control_characters(path.filename().string()));
  }
  return record;
}

}  // namespace

Result<InstallIndex> read_install_index_file(const Path& path) {
  return read_record_file<InstallIndex>(path, &read_install_index_json);
}

Result<Journal> read_journal_file(const Path& path) {
  return read_record_file<Journal>(path, &read_journal_json);
}

}  // namespace hd
