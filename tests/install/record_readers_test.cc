// Every reader of the install's records on the same bytes: the tree reader of json/record.h,
// the fast whole-text readers, and the reader in pieces (on the file, and past the size
// read whole). They must give the same record or the same refusal.
#include "install/manifest_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "install/record_file.h"
#include "support/memory_content.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace hd {
namespace {

constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// A mismatch message shows only which side gave a record and, for a refusal, its full error chain.
// The record's own contents are not printed.
template <class T>
std::string outcome_text(const Result<T>& result) {
  return result.ok() ? std::string("a record") : "refused: " + result.error().chain();
}

// The tree reader's result goes in as `expected`. The ASSERT leaves only this function, so after a
// mismatch the caller still goes on to its next reader. It also guards what follows: past it both
// sides hold a record or both hold an error, so `*expected` and `expected.error()` match the
// branch taken on `got`.
template <class T>
void expect_same(const Result<T>& got, const Result<T>& expected, const char* reader) {
  SCOPED_TRACE(reader);
  ASSERT_EQ(got.ok(), expected.ok()) << outcome_text(got) << " / " << outcome_text(expected);
  if (got.ok()) {
    EXPECT_TRUE(*got == *expected);
  } else {
    // The whole chain is compared, including any place it names, so a reader that refuses for the
    // same reason but at another position fails here.
    EXPECT_EQ(got.error().chain(), expected.error().chain());
  }
}

// The readers of each record beside the tree reader.
struct ManifestReaders {
  using Record = Manifest;
  static Result<Manifest> fast(std::string_view text) { return read_manifest_json(text); }
};
// The member names `Record`, `fast`, `file` and `pieces` are what the fixture's templates call, so
// a new record type needs the same ones. `ManifestReaders` has only `fast`, which is why
// `expect_agreement` leaves the file checks out for manifests.
struct IndexReaders {
  using Record = InstallIndex;
  static Result<InstallIndex> fast(std::string_view text) { return read_install_index_json(text); }
  static Result<InstallIndex> file(const Path& path) { return read_install_index_file(path); }
  static Result<InstallIndex> pieces(ReadableFile& file) {
    return read_install_index_in_pieces(file);
  }
};
struct JournalReaders {
  using Record = Journal;
  static Result<Journal> fast(std::string_view text) { return read_journal_json(text); }
  static Result<Journal> file(const Path& path) { return read_journal_file(path); }
  static Result<Journal> pieces(ReadableFile& file) { return read_journal_in_pieces(file); }
};

class RecordReaders : public ::testing::Test {
 protected:
  // Every reader of `text` against the tree reader.
  template <class Readers>
  void expect_agreement(const std::string& text) {
    using T = typename Readers::Record;
    // Only the trace is cut to 300 bytes, as some texts run to tens of thousands of brackets. The
    // readers still get all of `text`.
    SCOPED_TRACE(text.size() > 300 ? text.substr(0, 300) + "..." : text);
    Result<T> tree = read_json_text<T>(text);
    expect_same(Readers::fast(text), tree, "fast");
    // This has to be `if constexpr`: for `ManifestReaders` the branch is then never instantiated,
    // and its calls to the absent `file` and `pieces` would not compile otherwise.
    if constexpr (!std::is_same_v<T, Manifest>) {
      testing::write_text(path_, text);
      expect_same(Readers::file(path_), tree, "file read whole");
      // The pieces reader is called directly on the opened file, so it is also tried on texts far
      // too short for `file` to choose it.
      Result<std::unique_ptr<ReadableFile>> file = file_system().open_read(path_);
      ASSERT_TRUE(file.ok());
      expect_same(Readers::pieces(**file), tree, "pieces");
    }
  }

  // The file reader on `text` with spaces after it, past the size read whole: the reader
  // in pieces, whose result is the tree reader's on `text` (a text that ends early is
  // found to end later, so where it ends is left out of the comparison).
  template <class Readers>
  void expect_padded_agreement(const std::string& text) {
    using T = typename Readers::Record;
    SCOPED_TRACE(text);
    // The padding alone is 16,777,217 bytes, one more than 16 MiB, so even an empty `text` makes a
    // file past that size. Spaces are whitespace in JSON, so after a complete record they change
    // nothing.
    testing::write_text(path_, text + std::string((16 << 20) + 1, ' '));
    Result<T> read = Readers::file(path_);
    Result<T> tree = read_json_text<T>(text);
    // This repeats the checks of `expect_same` instead of calling it, because that one compares
    // the chains with their places.
    ASSERT_EQ(read.ok(), tree.ok()) << outcome_text(read) << " / " << outcome_text(tree);
    if (read.ok()) {
      EXPECT_TRUE(*read == *tree);
    } else {
      EXPECT_EQ(without_place(read.error().chain()), without_place(tree.error().chain()));
    }
  }

  // Cuts from the first " at line " to the end, so whatever follows the place is dropped too. With
  // no such words `find` gives `npos`, and `substr` then keeps the whole message.
  static std::string without_place(const std::string& message) {
    return message.substr(0, message.find(" at line "));
  }

  // `dir_` must stay declared before `path_`: members are initialised in declaration order and
  // `path_` is built from `dir_`. Each text overwrites the same file.
  testing::TempDir dir_;
  Path path_ = dir_ / "record.json";
};

// `file` is pasted unchecked between the brackets of `files`, so it may be empty, hold several
// entries joined by commas, or be malformed on purpose.
std::string manifest_text(const std::string& file) {
  return std::string(
             "{\"format\":\"t-manifest\",\"v\":1,\"build\":\"b1\",\"commit\":\"c\",\"flavour\":"
             "\"f\",") +
         "\"created\":-5,\"files\":[" + file + "]}";
}

// `nested(2)` gives `[[]]` and `nested(2, "1")` gives `[[1]]`. `levels` must not be negative, as
// it becomes a string length.
std::string nested(int levels, const std::string& inside = "") {
  return std::string(levels, '[') + inside + std::string(levels, ']');
}

// The kinds of text the readers once read apart: booleans and deep nests in a value of no
// field, a byte order mark, -0, and all that the fast reader leaves to the others.
TEST_F(RecordReaders, CraftedManifests) {
  const std::string chunk = std::string("[\"") + kDigest + "\",4]";
  const std::string file = std::string("{\"path\":\"a/b.pak\",\"size\":4,\"sha256\":\"") + kDigest +
                           "\",\"chunks\":[" + chunk + "]}";
  // A nest's full depth counts what encloses it: the manifest object, the `files` array and the
  // file object add 3, so `nested(120)` reaches 123 and `nested(125)` reaches 128. The sizes
  // 18446744073709551615 and 18446744073709551616 are the largest unsigned 64-bit value and one
  // past it. `substr(0, 40)` ends inside the string `"b1`, before its closing quote.
  const std::string cases[] = {
      manifest_text(file),
      manifest_text(file + "," + file),
      manifest_text(""),
      " \n\t" + manifest_text(file) + " \r\n",
      // Keys in another order, patches present, spaces between tokens.
      "{ \"files\" : [ { \"patches\" : [ "
      "{\"from\":\"b0\",\"key\":\"p\",\"size\":3,\"sha256\":\"d\"} ], "
      "\"chunks\":[],\"sha256\":\"x\",\"size\":0,\"path\":\"e\" } ], "
      "\"created\":0,\"flavour\":\"\","
      "\"commit\":\"\",\"build\":\"b\",\"v\":1,\"format\":\"f\" }",
      manifest_text(R"({"path":"caf\u00e9","size":0,"sha256":"s","chunks":[]})"),
      manifest_text("{\"path\":\"caf\xc3\xa9\",\"size\":0,\"sha256\":\"s\",\"chunks\":[]}"),
      manifest_text("{\"path\":\"caf\xc3\",\"size\":0,\"sha256\":\"s\",\"chunks\":[]}"),
      manifest_text(R"({"path":"q\"q","size":0,"sha256":"s","chunks":[],"extra":{"deep":[1,2]}})"),
      manifest_text(R"({"path":"p","size":0,"sha256":"s","chunks":[],"zz":true})"),
      manifest_text(R"({"path":"p","size":0,"sha256":"s","chunks":[],"zz":[{"a":false}]})"),
      manifest_text(R"({"path":"p","size":-0,"sha256":"s","chunks":[["k",-0]]})"),
      manifest_text(R"({"path":"p","size":0,"sha256":"s","chunks":[],"zz":)" + nested(120) + "}"),
      manifest_text(R"({"path":"p","size":0,"sha256":"s","chunks":[],"zz":)" + nested(125) + "}"),
      manifest_text(R"(["p",0,"s",[]])"),
      manifest_text(R"(["p",0,"s",[],[]])"),
      manifest_text(R"(["p",0,"s",[],[],1])"),
      manifest_text(R"(["p",0,"s"])"),
      manifest_text(R"(["p",true,"s",[],[],1])"),
      manifest_text(R"({"path":"p","size":0,"sha256":"s","chunks":[],"patches":null})"),
      manifest_text(R"({"path":"p","path":"p","size":0,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":1.0,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":1e3,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":-1,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":18446744073709551616,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":18446744073709551615,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":01,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":0,"sha256":"s","chunks":[["k",1,2]]})"),
      manifest_text(R"({"path":"p","size":0,"sha256":"s","chunks":[["k"]]})"),
      manifest_text(R"({"path":"p","size":0,"sha256":"s","chunks":[{"k":1}]})"),
      manifest_text(R"({"path":"p","size":0,"sha256":"s"})"),
      manifest_text(R"({"path":"p","size":"0","sha256":"s"})"),
      manifest_text(file) + "x",
      manifest_text(file).substr(0, 40),
      "\xEF\xBB\xBF" + manifest_text(file),
      "",
      "  ",
      "{}",
      "[]",
      "true",
      R"({"format":"f","v":4294967296,"build":"b","commit":"","flavour":"","created":0,"files":[]})",
      R"({"format":"f","v":1,"build":"b","commit":"","flavour":"","created":-9223372036854775809,"files":[]})",
      R"({"format":"f","v":1,"build":"b","commit":"","flavour":"","created":-9223372036854775808,"files":[]})",
      R"({"format":"f","v":1,"build":null,"commit":"","flavour":"","created":0,"files":[]})",
  };
  // The table does not say which texts are valid. The tree reader decides that for each one, and
  // the fast reader has to follow it, so a new case needs no expected result.
  for (const std::string& text : cases) expect_agreement<ManifestReaders>(text);
}

// Index and journal texts of each kind, read by every reader, whole and padded.
TEST_F(RecordReaders, CraftedIndexesAndJournals) {
  const std::string manifest = manifest_text("");
  const std::string entry =
      std::string("{\"size\":4,\"mtime\":1700000000000000000,\"sha256\":\"") + kDigest + "\"}";
  // Add new cases at the end: the padded run below picks texts by position, and `journals[0]`
  // embeds `indexes[0]`. The `mtime` cases sit at both ends of a signed 128-bit integer and one
  // past the upper end. For the nests, `nested(127)` inside the outer object makes 128 levels and
  // `nested(128)` makes 129, while `nested(126)` inside the manifest of an index makes 128 again.
  const std::string indexes[] = {
      "{\"build\":\"b1\",\"manifest\":" + manifest + ",\"files\":{\"a\":" + entry + "}}",
      "{\"build\":null,\"manifest\":null,\"files\":{}}",
      "{\"files\":{\"a\":" + entry + ",\"a\":{\"size\":5,\"mtime\":0,\"sha256\":\"x\"}}}",
      R"({"files":{"a":{"size":1,"mtime":170141183460469231731687303715884105727,"sha256":"s"}}})",
      R"({"files":{"a":{"size":1,"mtime":-170141183460469231731687303715884105728,"sha256":"s"}}})",
      R"({"files":{"a":{"size":1,"mtime":170141183460469231731687303715884105728,"sha256":"s"}}})",
      R"({"files":{"a":{"size":1,"mtime":1.5,"sha256":"s"}}})",
      R"({"files":{"a":{"size":1,"mtime":-0,"sha256":"s"}}})",
      R"({"files":{"a":{"size":-0,"mtime":0,"sha256":"s","zz":true}}})",
      R"({"files":{"a":[1,2,"s"]}})",
      R"({"files":{"a":[1,2,"s",4,5]}})",
      R"({"files":{"a":[1,2]}})",
      R"({"files":{"a":[1,"x"]}})",
      R"({"files":{"a":{"size":1,"mtime":2}}})",
      R"({"files":{"a":{"size":1,"mtime":2,"sha256":"s","size":1}}})",
      R"({"files":[]})",
      R"({"files":{"a":null}})",
      R"({"build":"b"})",
      R"({"build":"b","files":{},"build":"c"})",
      R"({"build":true,"files":{}})",
      R"({"zz":true,"files":{}})",
      R"({"zz":[true,{"a":false,"b":[null]}],"files":{}})",
      R"(["b",null,{}])",
      R"(["b",null,{},1])",
      R"([null,null])",
      "{\"zz\":" + nested(127) + ",\"files\":{}}",
      "{\"zz\":" + nested(128) + ",\"files\":{}}",
      "{\"zz\":" + nested(20000) + ",\"files\":{}}",
      "{\"files\":{},\"manifest\":" + manifest.substr(0, manifest.size() - 1) +
          ",\"zz\":" + nested(126) + "}}",
      "{\"files\":{\"a\":" + entry + "}," + "\"manifest\":{\"files\":[]}}",
      "{\"files\":{\"caf\\u00e9\":" + entry + "}}",
      "{\"files\":{\"\xff\":" + entry + "}}",
      R"({"files":{"a\q":{}}})",
      R"({"files":{}})"
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF"
      R"({"files":{}})",
      R"({"files":{}} x)",
      R"({"files":{}})"
      " \t\r\n",
      R"({"files":{}}  {})",
      R"({"files":{"a":)",
      R"({"files")",
      // The first fault in reading order is the one named.
      R"({"files":{"a":[1,2,"s",4],"b":{"size":"x"}},"build":7})",
      R"({"build":7,"files":{"a":{"size":"x"}}})",
      R"({"files":{"a":{"size":"x"}},"files":{}})",
      R"({"files":{"a":{"size":"x"}}} x)",
  };
  for (const std::string& text : indexes) expect_agreement<IndexReaders>(text);

  // The positions matter here as well, since the padded loop picks from this table by number.
  const std::string journals[] = {
      "{\"build\":\"b2\",\"replace\":[\"a\",\"b\"],\"remove\":[],\"index\":" + indexes[0] + "}",
      R"({"build":"b2","replace":[],"remove":["x"],"index":{"files":{}}})",
      R"({"build":"b2","replace":[],"index":{"files":{}}})",
      R"({"build":"b2","replace":[1],"remove":[],"index":{"files":{}}})",
      R"({"build":"b2","replace":[],"remove":[],"index":{"files":{}},"kind":"rollback"})",
      R"({"build":"b2","replace":[],"remove":[],"index":{"files":{}},"kind":null})",
      R"({"build":"b2","replace":[],"remove":[],"index":{"files":{}},"kind":3})",
      R"({"build":"b2","replace":[],"remove":[],"index":{"files":{}},"kind":"repair"})",
      R"({"build":"b2","replace":[],"remove":[],"index":{"files":{}},"kind":"downgrade"})",
      R"({"build":"b2","replace":[],"remove":[],"index":{"files":{}},"kind":[]})",
      R"({"build":"b2","replace":[],"remove":[],"index":{"files":{},"zz":false},"zz":{"y":true}})",
      R"(["b",["x"],[],{"files":{}}])",
      R"(["b",["x"],[],{"files":{}},"repair"])",
      R"(["b",["x"],[],{"files":{}},"repair",1])",
      R"(["b",["x"],[]])",
      R"({"build":"b2","replace":{},"remove":[],"index":{"files":{}}})",
      R"({"build":"b2","replace":[],"remove":[],"index":[null,null,{}]})",
  };
  for (const std::string& text : journals) expect_agreement<JournalReaders>(text);

  // Past the size read whole, a sample of each kind: booleans and a nest in values of no
  // field, -0, a byte order mark, a deep nest, the array form, faults and trailing text.
  for (int i : {0, 7, 8, 11, 14, 21, 22, 26, 27, 33, 34, 35, 38, 41}) {
    expect_padded_agreement<IndexReaders>(indexes[i]);
  }
  for (int i : {0, 6, 8, 10, 13}) expect_padded_agreement<JournalReaders>(journals[i]);
}

// Random texts near the records' layout: each value now and then of another type, keys
// missing, repeated or unknown, records as arrays of any length, numbers at and past their
// types' ends, escapes and bytes that are no UTF-8, cut short, with text after.
class RandomRecordText {
 public:
  // The same seed repeats the same texts with one standard library. `std::mt19937` is fixed by the
  // standard but the distributions are not, so another library may draw other texts.
  explicit RandomRecordText(unsigned seed) : random_(seed) {}

  template <class T>
  std::string make() {
    std::string out;
    // A text near the layout of `T` is written first and then damaged as a whole. The steps are
    // drawn independently and can add up: a text may be cut, get something after it and a byte
    // order mark before it, and then lose a byte.
    value<T>(out);
    // `pick` stays below the size, so a text that is cut always loses at least one byte and may
    // end up empty.
    if (chance(6)) out.resize(pick(out.size()));
    if (chance(30)) out += pick_of({" x", "{}", ",", " \n"});
    if (chance(40)) out = "\xEF\xBB\xBF" + out;
    // One byte is overwritten, not inserted, and it may be one of the byte order mark's. The
    // emptiness check is needed because `pick(0)` returns 0, which is no position in an empty
    // text.
    if (chance(30) && !out.empty())
      out[pick(out.size())] = pick_of({"\"", "]", "}", ",", "\xff"})[0];
    return out;
  }

 private:
  bool chance(int one_in) { return std::uniform_int_distribution<int>(1, one_in)(random_) == 1; }
  // Gives 0 to n - 1. Zero is handled apart because `n - 1` would wrap round to the largest
  // `std::size_t`.
  std::size_t pick(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  // `choices` must not be empty, as `pick(0)` would still give position 0. The pointer returned
  // stays valid after the list is gone because the callers pass string literals.
  const char* pick_of(std::initializer_list<const char*> choices) {
    return choices.begin()[pick(choices.size())];
  }

  // Writes a string with its quotes, as a value or as an object key. With so few choices, keys
  // drawn for the same object often repeat.
  void text(std::string& out) {
    out += pick_of({"\"a\"", "\"b/c.pak\"", "\"\"", "\"caf\\u00e9\"", "\"q\\\"q\"",
                    "\"caf\xc3\xa9\"", "\"\xc3\"", "\"repair\"", "\"rollback\"", "\"fix\""});
  }

  void any(std::string& out, int depth) {
    // Cases 7 and 8 are the ones that recurse. Past depth 3 only 0 to 6 can be drawn, so the
    // recursion ends: a call at depth 0 opens at most four containers inside each other, besides
    // the ready-made nests of case 5.
    switch (pick(depth > 3 ? 7 : 9)) {
      case 0:
        out += pick_of({"null", "true", "false"});
        return;
      case 1:
        out += pick_of({"0", "-0", "1", "-1", "4294967296", "18446744073709551615",
                        "18446744073709551616", "-9223372036854775809",
                        "170141183460469231731687303715884105728"});
        return;
      case 2:
        out += pick_of({"1.5", "1e3", "-0.0", "0.0"});
        return;
      case 3:
      case 4:
        text(out);
        return;
      case 5:
        // One time in four this is a nest of 120 to 131 levels, around the depths of the crafted
        // cases. The depth already open around it adds to that.
        out += chance(4) ? nested(static_cast<int>(120 + pick(12))) : "[]";
        return;
      case 6:
        out += "{}";
        return;
      case 7: {
        out += '[';
        // `n` is drawn once, in the loop's initialiser. Drawing it in the condition would give a
        // new length on every pass.
        for (std::size_t i = 0, n = pick(3); i < n; ++i) {
          if (i > 0) out += ',';
          any(out, depth + 1);
        }
        out += ']';
        return;
      }
      default: {
        out += '{';
        for (std::size_t i = 0, n = pick(3); i < n; ++i) {
          if (i > 0) out += ',';
          text(out);
          out += ':';
          any(out, depth + 1);
        }
        out += '}';
      }
    }
  }

  template <class T>
  void value(std::string& out) {
    // This is drawn again for every nested value, so the wrong type can turn up in place of the
    // whole record, a list, or a single element deep inside.
    if (chance(25)) return any(out, 0);
    if constexpr (std::is_same_v<T, std::string>) {
      // `Int128` is named beside `is_integral_v` in the next branch so that it does not depend on
      // that trait covering a 128-bit type.
      text(out);
    } else if constexpr (std::is_same_v<T, Int128> || std::is_integral_v<T>) {
      // Every integer field draws from the same list, whatever its width. 4294967296 is one past
      // 32 unsigned bits, and 36893488147419103232 is 2^65, too large for 64 bits but not for 128.
      out += pick_of({"0", "-0", "7", "1700000000123456789", "-5", "4294967295", "4294967296",
                      "18446744073709551615", "36893488147419103232", "1.0"});
    } else if constexpr (std::is_same_v<T, SwapKind>) {
      out += pick_of({"null", "\"repair\"", "\"rollback\"", "\"fix\""});
    } else if constexpr (json_detail::is_optional<T>::value) {
      if (chance(4)) {
        out += "null";
      } else {
        value<typename T::value_type>(out);
      }
    } else if constexpr (json_detail::is_vector<T>::value) {
      out += '[';
      for (std::size_t i = 0, n = pick(4); i < n; ++i) {
        if (i > 0) out += ',';
        value<typename T::value_type>(out);
      }
      out += ']';
    } else if constexpr (json_detail::is_map<T>::value) {
      out += '{';
      for (std::size_t i = 0, n = pick(4); i < n; ++i) {
        if (i > 0) out += ',';
        // The keys are not kept apart, so a map can hold the same key twice.
        text(out);
        out += ':';
        value<typename T::mapped_type>(out);
      }
      out += '}';
    } else {
      // The sequence 0 to N - 1 lets `record` expand over the field table at compile time.
      record<T>(out, std::make_index_sequence<json_detail::field_count<T>>{});
    }
  }

  template <class R, std::size_t... I>
  void record(std::string& out, std::index_sequence<I...>) {
    constexpr const auto& fields = RecordTraits<R>::fields;
    constexpr std::size_t count = sizeof...(I);
    bool first = true;
    // Writes nothing on its first call and a comma on each later one, so members can be left out
    // or added without tracking which comes first.
    auto comma = [&] {
      if (!first) out += ',';
      first = false;
    };
    if (json_detail::is_tuple<R>::value || chance(8)) {
      // Usually the array has one value per field. One time in five the length is 0 to `count +
      // 1`: for 3 fields that is 0 to 4, so it can be too short or one too long.
      std::size_t length = chance(5) ? pick(count + 2) : count;
      out += '[';
      // `at` counts the values written. With 3 fields and length 2 the fold writes the first two
      // and skips the third; with length 4 it writes all three and the loop after it adds one
      // value of no field.
      std::size_t at = 0;
      ((at < length ? (comma(), value<member_type<R, I>>(out), ++at) : 0), ...);
      for (; at < length; ++at) comma(), any(out, 1);
      out += ']';
      return;
    }
    out += '{';
    // The value comes as a callback so that it is written after the key. Passed as an argument,
    // the call would append to `out` first.
    auto member = [&](const char* key, auto write) {
      comma();
      out += '"';
      out += key;
      out += "\":";
      write();
    };
    auto unknown = [&] {
      if (chance(6)) member(pick_of({"zz", "extra", "x"}), [&] { any(out, 1); });
    };
    // Fields follow in the table's order. Each is left out one time in 20; otherwise it is
    // written, one time in 40 written again with a newly drawn value, and then perhaps followed by
    // an unknown key. This first call lets an unknown key lead the object.
    unknown();
    ((chance(20)
          ? 0
          : (member(std::get<I>(fields).key, [&] { value<member_type<R, I>>(out); }),
             chance(40)
                 ? (member(std::get<I>(fields).key, [&] { value<member_type<R, I>>(out); }), 0)
                 : 0,
             unknown(), 0)),
     ...);
    out += '}';
  }

  // The type of field `I` of `R`, found by applying its member pointer to an `R&` and stripping
  // the reference. `declval` is not evaluated, so no `R` is built.
  template <class R, std::size_t I>
  using member_type =
      std::decay_t<decltype(std::declval<R&>().*(std::get<I>(RecordTraits<R>::fields).member))>;

  std::mt19937 random_;
};

TEST_F(RecordReaders, RandomTexts) {
  // One generator feeds all the loops, so changing a count or adding a draw changes every text
  // after it.
  RandomRecordText random(57);
  for (int i = 0; i < 300; ++i) expect_agreement<IndexReaders>(random.make<InstallIndex>());
  for (int i = 0; i < 300; ++i) expect_agreement<JournalReaders>(random.make<Journal>());
  for (int i = 0; i < 300; ++i) expect_agreement<ManifestReaders>(random.make<Manifest>());
  // Three are enough here, as each one writes a file of over 16 MiB.
  for (int i = 0; i < 3; ++i) expect_padded_agreement<IndexReaders>(random.make<InstallIndex>());
}

TEST(ManifestReader, ReadsWhatTheIndexWriterWrites) {
  testing::MemoryContent content;
  Manifest manifest =
      content.publish("b1", {{"a/b.bin", testing::random_bytes(3 << 20, 1)}, {"c.txt", "c"}});
  // Fills in the patch list by hand so that the round trip covers patches as well.
  manifest.files[0].patches = {{"b0", "patches/p", 12, kDigest}};
  InstallIndex index;
  index.build = "b1";
  index.manifest = manifest;
  // Only one of the manifest's two files is listed, and the reader is still expected to accept the
  // index.
  index.files["a/b.bin"] = {3 << 20, 1700000000123456700, kDigest};
  std::string text = install_index_json(index);
  Result<InstallIndex> read = read_install_index_json(text);
  // Stops before `*read` when the text was refused. The error is looked at only if the assertion
  // fails.
  ASSERT_TRUE(read.ok()) << read.error().chain();
  EXPECT_EQ(*read, index);
}

}  // namespace
}  // namespace hd
