#include "install/record_file.h"
#include "install/manifest_reader.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>

#include "encoding/unicode.h"
#include "files/file_utils.h"
#include "install/install_layout.h"
#include "json/record_events.h"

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
  // The first bytes of the file, read ahead: at most a piece's worth.
  std::string_view first_bytes() {
    peek();
    return std::string_view(buffer_).substr(at_, size_ - at_);
  }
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

template <typename Record>
Result<Record> read_record_in_pieces(ReadableFile& file) {
  PieceSource source(file);
  Result<Record> record =
      read_record_events<Record>(source.first_bytes(), PieceIterator(source), PieceIterator());
  RETURN_IF_ERROR(source.status);
  return record;
}

// Reads the record in `path`: whole when small, else in pieces by the event reader.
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
  return read_record_in_pieces<Record>(*file);
}

}  // namespace

Result<InstallIndex> read_install_index_file(const Path& path) {
  return read_record_file<InstallIndex>(path, &read_install_index_json);
}

Result<Journal> read_journal_file(const Path& path) {
  return read_record_file<Journal>(path, &read_journal_json);
}

Result<InstallIndex> read_install_index_in_pieces(ReadableFile& file) {
  return read_record_in_pieces<InstallIndex>(file);
}

Result<Journal> read_journal_in_pieces(ReadableFile& file) {
  return read_record_in_pieces<Journal>(file);
}

}  // namespace hd
