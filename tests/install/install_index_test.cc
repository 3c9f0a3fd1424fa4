/*
 * Checks how the install index and the swap journal turn into JSON and back, and how the index is
 * saved, loaded and asked for its build. The first tests work on text alone: they fix the exact
 * bytes written, the forms accepted and the error messages. The InstallIndexFile tests then go
 * through real files in a temporary folder, where an unusable index must load as the empty one.
 * Large records are read by a separate path in pieces, so those tests compare its results with the
 * whole-text reader and watch resident memory. File faults and memory sampling work by swapping
 * the global file system for the length of a scope.
 */
#include "install/install_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "install/install_layout.h"
#include "install/manifest_reader.h"
#include "install/record_file.h"
#include "install/swap_journal.h"
#include "support/fault_file_system.h"
#include "support/resident_memory.h"
#include "support/temp_dir.h"

namespace hd {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// One text serves as file, chunk and patch digest. The tests here compare it as text and never
// hash content against it.
constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The cast comes before the shift so that the shift is done in 128 bits; a plain int could not
// hold pow2(64). Keep bits below 127 for a positive result.
Int128 pow2(int bits) { return static_cast<Int128>(1) << bits; }

// A manifest with one file, holding one chunk and one patch, so that each nested list has
// something to write. Tests copy it and change single fields.
Manifest small_manifest() {
  Manifest manifest;
  manifest.format = "fable-manifest";
  manifest.v = 1;
  manifest.build = "b2";
  manifest.commit = "c0ffee";
  manifest.flavour = "win64";
  manifest.created = 1700000000;
  ManifestFile file;
  file.path = "data/a.pak";
  file.size = 4;
  file.sha256 = kDigest;
  // The single chunk's 4 bytes add up to the file's size of 4. ManifestInsideIsNotCheckedAgain
  // breaks this sum on purpose.
  file.chunks = {{kDigest, 4}};
  file.patches = {{"b1", "patchkey", 3, kDigest}};
  manifest.files.push_back(file);
  return manifest;
}

// The index paired with small_manifest(). Its files need not match the manifest's: "big" is listed
// here only, and its mtime of 2^70 + 5 would be cut short by any step that goes through 64 bits.
InstallIndex small_index() {
  InstallIndex index;
  index.build = "b2";
  index.manifest = small_manifest();
  index.files["data/a.pak"] = {4, 1700000000123456789, kDigest};
  index.files["big"] = {7, pow2(70) + 5, kDigest};
  return index;
}

TEST(Int128Text, RoundTripsAcrossTheWholeRange) {
  // The shift is done unsigned, since 2^127 does not fit the signed type; after subtracting 1 it
  // does. The minimum is then built as -max - 1, because its positive counterpart cannot be
  // represented.
  const Int128 max = static_cast<Int128>((static_cast<Uint128>(1) << 127) - 1);
  const Int128 min = -max - 1;
  struct Case {
    Int128 value;
    const char* text;
  };
  const Case cases[] = {{0, "0"},
                        {-1, "-1"},
                        {pow2(64), "18446744073709551616"},
                        {pow2(64) + 1, "18446744073709551617"},
                        {max, "170141183460469231731687303715884105727"},
                        {min, "-170141183460469231731687303715884105728"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(int128_text(c.value), c.text);
    Result<Int128> parsed = parse_int128(c.text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(*parsed == c.value);
  }
  // The first two are one past each end of the range, so they must be refused rather than wrap
  // round. The rest have no digits, a stray letter after a digit, or a plus sign, which is not
  // accepted.
  for (const char* bad : {"170141183460469231731687303715884105728",
                          "-170141183460469231731687303715884105729", "", "-", "1x", "+1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_int128(bad).ok());
  }
}

TEST(InstallIndexJson, WritesCompactTextInKeyOrder) {
  InstallIndex index;
  index.build = "b2";
  // 2^65 is written as the bare number 36893488147419103232, neither quoted nor rounded to a
  // floating value.
  index.files["a b"] = {3, pow2(65), kDigest};
  EXPECT_EQ(install_index_json(index),
            std::string("{\"build\":\"b2\",\"manifest\":null,\"files\":{\"a b\":{\"size\":3,"
                        "\"mtime\":36893488147419103232,\"sha256\":\"") +
                kDigest + "\"}}}");
  // An absent build or manifest is written as null rather than left out, while an empty files map
  // stays an object.
  EXPECT_EQ(install_index_json(InstallIndex{}), "{\"build\":null,\"manifest\":null,\"files\":{}}");

  Journal journal;
  journal.build = "b2";
  journal.replace = {"x"};
  // The kind is left at its default here, and no "kind" key appears in the text.
  EXPECT_EQ(journal_json(journal),
            "{\"build\":\"b2\",\"replace\":[\"x\"],\"remove\":[],\"index\":"
            "{\"build\":null,\"manifest\":null,\"files\":{}}}");

  // The manifest inside keeps its own layout: chunks as pairs, patches as objects.
  std::string with_manifest = install_index_json(small_index());
  EXPECT_NE(with_manifest.find("\"chunks\":[[\"" + std::string(kDigest) + "\",4]]"),
            std::string::npos);
  EXPECT_NE(with_manifest.find("\"patches\":[{\"from\":\"b1\",\"key\":\"patchkey\",\"size\":3,"),
            std::string::npos);
  // No value in small_index() contains a space, so one found here could only come from the
  // writer's layout.
  EXPECT_EQ(with_manifest.find(' '), std::string::npos);
}

TEST(InstallIndexJson, ReadsBackWhatItWrites) {
  InstallIndex index = small_index();
  Result<InstallIndex> read = read_json_text<InstallIndex>(install_index_json(index));
  ASSERT_TRUE(read.ok()) << read.error().chain();
  EXPECT_EQ(*read, index);

  // Update is written without a kind, so its round trip also shows that a missing kind reads back
  // as Update.
  for (SwapKind kind : {SwapKind::Update, SwapKind::Repair, SwapKind::Rollback}) {
    Journal journal{"b3", {"data/a.pak", "new/b"}, {"gone"}, index, kind};
    Result<Journal> journal_read = read_json_text<Journal>(journal_json(journal));
    ASSERT_TRUE(journal_read.ok()) << journal_read.error().chain();
    EXPECT_EQ(*journal_read, journal);
  }
}

// Journals written by earlier versions name their kind in these words; they must read as
// before, and be written back the same.
TEST(InstallIndexJson, AJournalsKindKeepsItsStoredText) {
  using Reader = Result<Journal> (*)(std::string_view);
  // Ends after the index's closing brace but leaves the journal's own object open; each tail below
  // has to supply the last brace.
  const std::string head = R"({"build":"b2","replace":[],"remove":[],"index":{"build":null,)"
                           R"("manifest":null,"files":{}})";
  struct Case {
    std::string tail;  // after the index
    SwapKind kind;
    // Differs from the tail read in one case: a null kind reads as Update and is written back as
    // no key at all.
    std::string written;  // the tail written back
  } cases[] = {
      {"}", SwapKind::Update, "}"},
      {R"(,"kind":null})", SwapKind::Update, "}"},
      {R"(,"kind":"repair"})", SwapKind::Repair, R"(,"kind":"repair"})"},
      {R"(,"kind":"rollback"})", SwapKind::Rollback, R"(,"kind":"rollback"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    // The journal's own reader and the general JSON reader must agree, so each text goes through
    // both. The casts pick the function to point at.
    for (Reader read : {Reader(read_journal_json), Reader(read_json_text<Journal>)}) {
      Result<Journal> journal = read(head + c.tail);
      ASSERT_TRUE(journal.ok()) << journal.error().chain();
      EXPECT_EQ(journal->kind, c.kind);
      EXPECT_EQ(journal_json(*journal), head + c.written);
    }
  }
  // Only those: any other word, an update's included, refuses the journal.
  for (std::string unknown : {"downgrade", "", "update", "Rollback"}) {
    SCOPED_TRACE(unknown);
    for (Reader read : {Reader(read_journal_json), Reader(read_json_text<Journal>)}) {
      Result<Journal> journal = read(head + R"(,"kind":")" + unknown + "\"}");
      ASSERT_FALSE(journal.ok());
      EXPECT_EQ(journal.error().message(), "unknown kind of swap journal: " + unknown);
    }
  }
}

// Fixes what the reader tolerates and what it refuses, with the exact messages. Fields may come by
// name or as an array in field order, and unknown keys are skipped.
TEST(InstallIndexJson, ReadingRules) {
  std::string digest = kDigest;
  struct Case {
    const char* name;
    std::string text;
    std::string file;  // the entry of `files` to look at
    Int128 mtime;
  };
  // An entry given as an array is size, mtime, digest. The mtimes go past 64 bits in both
  // directions: 36893488147419103237 must come back as 2^65 + 5, with the low digits kept.
  const Case cases[] = {
      {"no build or manifest keys",
       "{\"files\":{\"f\":{\"size\":1,\"mtime\":5,\"sha256\":\"" + digest + "\"}}}", "f", 5},
      {"extra key",
       "{\"x\":[1],\"build\":null,\"files\":{\"f\":{\"size\":1,\"mtime\":5,\"sha256\":\"" + digest +
           "\",\"y\":2}}}",
       "f", 5},
      {"entry as an array", "{\"files\":{\"f\":[1,5,\"" + digest + "\"]}}", "f", 5},
      {"index as an array", "[\"b\",null,{\"f\":[1,5,\"" + digest + "\"]}]", "f", 5},
      {"mtime past 64 bits", "{\"files\":{\"f\":[1,36893488147419103237,\"" + digest + "\"]}}", "f",
       pow2(65) + 5},
      {"largest mtime",
       "{\"files\":{\"f\":[1,170141183460469231731687303715884105727,\"" + digest + "\"]}}", "f",
       static_cast<Int128>((static_cast<Uint128>(1) << 127) - 1)},
      {"negative mtime", "{\"files\":{\"f\":[1,-36893488147419103232,\"" + digest + "\"]}}", "f",
       -pow2(65)},
      {"later duplicate path counts",
       "{\"files\":{\"f\":[1,5,\"" + digest + "\"],\"f\":[1,6,\"" + digest + "\"]}}", "f", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<InstallIndex> read = read_json_text<InstallIndex>(c.text);
    ASSERT_TRUE(read.ok()) << read.error().chain();
    ASSERT_EQ(read->files.count(c.file), 1u);
    EXPECT_TRUE(read->files.at(c.file).mtime == c.mtime)
        << int128_text(read->files.at(c.file).mtime);
  }

  struct Refusal {
    const char* text;
    const char* message;
  };
  // A repeated field is refused, although a repeated path inside files is accepted above. 1e3 is
  // refused for its form, even though its value is whole. The column in the last message counts
  // from one: the x is the 14th character.
  const Refusal refusals[] = {
      {"{}", "missing field `files`"},
      {"{\"files\":{},\"files\":{}}", "duplicate field `files`"},
      {"{\"files\":{\"f\":[1,5]}}",
       "invalid length 2, expected struct IndexedFile with 3 elements"},
      {"{\"files\":{\"f\":[1,1.5,\"d\"]}}", "invalid type: floating point `1.5`, expected i128"},
      {"{\"files\":{\"f\":[1,1e3,\"d\"]}}", "invalid type: floating point `1e3`, expected i128"},
      {"{\"files\":{\"f\":[1,\"5\",\"d\"]}}", "invalid type: string \"5\", expected i128"},
      {"{\"files\":{\"f\":[1,170141183460469231731687303715884105728,\"d\"]}}",
       "invalid value: integer `170141183460469231731687303715884105728`, expected i128"},
      {"[null,null]", "invalid length 2, expected struct InstallIndex with 3 elements"},
      {"{\"files\":{}} x", "trailing characters at line 1, column 14"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.text);
    Result<InstallIndex> read = read_json_text<InstallIndex>(r.text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), r.message);
  }

  Result<Journal> journal = read_json_text<Journal>("[\"b\",[],[]]");
  ASSERT_FALSE(journal.ok());
  EXPECT_EQ(journal.error().message(), "invalid length 3, expected struct Journal with 5 elements");
}

TEST(InstallIndexJson, ManifestInsideIsNotCheckedAgain) {
  // A format or chunk sum that verification would refuse still reads: the copy was
  // checked when it was installed.
  InstallIndex index = small_index();
  index.manifest->format = "other-manifest";
  // The only chunk still says 4 bytes, so the sizes no longer add up.
  index.manifest->files[0].size = 99;
  Result<InstallIndex> read = read_json_text<InstallIndex>(install_index_json(index));
  ASSERT_TRUE(read.ok()) << read.error().chain();
  EXPECT_EQ(read->manifest->format, "other-manifest");
}

// Each test gets its own fixture object and so its own empty folder; no index or stamp carries
// over from another test.
class InstallIndexFile : public ::testing::Test {
 protected:
  // Writes the index text directly, going round save_install_index, so that a test can plant text
  // the writer would never produce.
  void WriteIndexText(std::string_view text) { write_text(install_index_path(dir_.path()), text); }
  TempDir dir_;
};

TEST_F(InstallIndexFile, SaveThenLoadGivesTheSameIndex) {
  InstallIndex index = small_index();
  ASSERT_TRUE(save_install_index(dir_.path(), index).ok());
  EXPECT_EQ(load_install_index(dir_.path()), index);
  // The file holds the JSON text and nothing more, not even a final newline.
  EXPECT_EQ(read_text(install_index_path(dir_.path())), install_index_json(index));
}

TEST(InstallIndexJson, ManifestIsWrittenAsTheRecordWriterWritesIt) {
  Manifest manifest = small_manifest();
  // Covers what a JSON writer may treat specially: quote and backslash, a control character, valid
  // UTF-8 beyond ASCII, bytes that are not UTF-8, and the delete character.
  for (const char* path :
       {"plain/a.bin", "quote\"and\\back", "tab\there", "caf\xc3\xa9", "bad\xff\xfe", "del\x7f"}) {
    // Taken as a copy, because the push_back below may move the vector's elements.
    ManifestFile file = manifest.files[0];
    file.path = path;
    manifest.files.push_back(file);
  }
  manifest.build = "b\"2";
  InstallIndex index;
  index.build = manifest.build;
  index.manifest = manifest;
  std::string text = install_index_json(index);
  // Built from the record writer's own output rather than a literal, so the test holds the two
  // writers to the same bytes without fixing how each odd character is escaped.
  std::string expected = "{\"build\":" + write_json_text(*index.build, JsonStyle::Compact) +
                         ",\"manifest\":" + write_json_text(manifest, JsonStyle::Compact) +
                         ",\"files\":{}}";
  EXPECT_EQ(text, expected);
}

TEST_F(InstallIndexFile, InstalledBuildComesFromTheStampWhileItMatches) {
  EXPECT_EQ(installed_build(dir_.path()), std::nullopt);
  ASSERT_TRUE(save_install_index(dir_.path(), small_index()).ok());
  EXPECT_EQ(installed_build(dir_.path()), small_index().build);
  // Another index written without the stamp: the stamp no longer describes it.
  InstallIndex other = small_index();
  // Only the index's own build changes; the manifest inside still says b2, so the answer must come
  // from the outer field. The longer name also gives the file another size.
  other.build = "b9-longer";
  write_text(install_index_path(dir_.path()), install_index_json(other));
  EXPECT_EQ(installed_build(dir_.path()), other.build);
  // An unusable index has no build, whatever a stamp says.
  write_text(install_index_path(dir_.path()), "{not json");
  EXPECT_EQ(installed_build(dir_.path()), std::nullopt);
  // Removes the index alone. Whatever the earlier save left beside it stays, and must not be taken
  // for an installed build.
  std::filesystem::remove(install_index_path(dir_.path()));
  EXPECT_EQ(installed_build(dir_.path()), std::nullopt);
}

TEST_F(InstallIndexFile, AnythingUnusableLoadsAsTheEmptyIndex) {
  EXPECT_EQ(load_install_index(dir_.path()), InstallIndex{});  // no .launcher at all
  struct Case {
    const char* text;
    bool well_formed;
  };
  const Case cases[] = {
      {"", false},
      {"{\"files\":{}}trailing", false},
      {"{\"build\":\"b\"}", false},
      {"{\"files\":{\"f\":[1,2]}}", false},
      // Well-formed, but naming paths that could reach outside the folder: not ours.
      {"{\"files\":{\"../outside\":[1,2,\"d\"]}}", true},
      {"{\"files\":{},\"manifest\":{\"format\":\"f\",\"v\":1,\"build\":\"b\",\"commit\":\"\","
       "\"flavour\":\"\",\"created\":0,\"files\":[[\"/etc/passwd\",0,\"d\",[]]]}}",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Shows which step refuses the text: for the first four it is the parser, while the last two
    // parse and are turned down only by the load.
    EXPECT_EQ(read_json_text<InstallIndex>(c.text).ok(), c.well_formed);
    WriteIndexText(c.text);
    EXPECT_EQ(load_install_index(dir_.path()), InstallIndex{});
    EXPECT_EQ(read_text(install_index_path(dir_.path())), c.text);  // nothing rewritten
  }
}

// Notes the most resident memory at any read, so that a test sees the peak while a file
// is being read.
class PeakWatchingFileSystem : public testing::FaultFileSystem {
 public:
  // Wraps each file opened for reading so that its reads are sampled. An open that fails is passed
  // on unchanged.
  Result<std::unique_ptr<ReadableFile>> open_read(const Path& path) override {
    ASSIGN_OR_RETURN(std::unique_ptr<ReadableFile> inner, FaultFileSystem::open_read(path));
    return std::unique_ptr<ReadableFile>(new Watched(std::move(inner), peak));
  }
  // Shared by reference with the files handed out, so this object must outlive them. It only ever
  // grows; use a fresh object for each measurement.
  std::size_t peak = 0;

 private:
  class Watched final : public testing::ForwardingReadableFile {
   public:
    Watched(std::unique_ptr<ReadableFile> inner, std::size_t& peak)
        : ForwardingReadableFile(std::move(inner)), peak_(peak) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
      // Sampled before the read is forwarded, so it counts what the caller still holds from the
      // pieces it has already been given.
      peak_ = std::max(peak_, testing::resident_bytes());
      return ForwardingReadableFile::read(buffer, size);
    }

   private:
    std::size_t& peak_;
  };
};

// An index or journal past the size read whole (a kept index of a large build) is read
// by the record reader's rules, with the same result, and its text is never held whole:
// while it is read, memory grows by far less than the file's size.
TEST_F(InstallIndexFile, ALargeRecordIsReadInPiecesByTheSameRules) {
  std::string digest = kDigest;
  const std::string indexes[] = {
      install_index_json(small_index()),
      "{\"x\":[1,{\"y\":[]}],\"build\":null,\"files\":{\"f\":{\"size\":1,\"mtime\":5,"
      "\"sha256\":\"" +
          digest + "\",\"y\":2}}}",
      "[\"b\",null,{\"f\":[1,5,\"" + digest + "\"]}]",
      "{\"build\":\"caf\\u00e9 \\\"b\\\"\",\"files\":{\"f\":[1,-36893488147419103232,\"d\"],"
      "\"f\":[1,170141183460469231731687303715884105727,\"d\"]}}",
      "{\"files\":{},\"files\":{}}",
      "{\"files\":{\"f\":[1,1.5,\"d\"]}}",
      "{\"files\":{}} x",
  };
  Journal journal{"b3", {"data/a.pak", "new/b"}, {"gone"}, small_index(), SwapKind::Rollback};
  const std::string journals[] = {
      journal_json(journal),
      "[\"b\",[\"x\"],[],{\"files\":{}}]",
      "{\"build\":\"b\",\"replace\":[],\"remove\":[],\"index\":{\"files\":{}},\"kind\":\"fix\"}",
  };
  // Spaces before the text make it larger than what is read whole.
  const std::string padding((16 << 20) + 1, ' ');
  Path path = dir_ / "record.json";
  for (const std::string& text : indexes) {
    SCOPED_TRACE(text);
    write_text(path, padding + text);
    Result<InstallIndex> expected = read_json_text<InstallIndex>(text);
    Result<InstallIndex> read = read_install_index_file(path);
    // Compares success and, below, the values, but not the error texts: the padding shifts any
    // column that an error names.
    ASSERT_EQ(read.ok(), expected.ok()) << (read.ok() ? "" : read.error().chain());
    if (read.ok()) {
      EXPECT_EQ(*read, *expected);
    }
  }
  for (const std::string& text : journals) {
    SCOPED_TRACE(text);
    write_text(path, padding + text);
    Result<Journal> expected = read_json_text<Journal>(text);
    Result<Journal> read = read_journal_file(path);
    ASSERT_EQ(read.ok(), expected.ok()) << (read.ok() ? "" : read.error().chain());
    if (read.ok()) {
      EXPECT_EQ(*read, *expected);
    }
  }

  // A kept index as the install writes it, of many files, loads as it was saved.
  InstallIndex many = small_index();
  for (int i = 0; i < 50000; ++i) {
    // The standard allows pushing a vector's own element, even when the vector has to grow.
    many.manifest->files.push_back(many.manifest->files.front());
    many.manifest->files.back().path = "data/f" + std::to_string(i);
    // Size and mtime differ from file to file, so an entry stored under the wrong path would show
    // in the comparison.
    many.files["data/f" + std::to_string(i)] = {static_cast<std::uint64_t>(i), pow2(66) + i,
                                                kDigest};
  }
  ASSERT_TRUE(save_install_index(dir_.path(), many).ok());
  // Guards the test itself: a smaller file would be read whole, and the load below would no longer
  // cover reading in pieces.
  ASSERT_GT(std::filesystem::file_size(install_index_path(dir_.path())), 16u << 20);
  EXPECT_EQ(load_install_index(dir_.path()), many);
}

// While a large index is read in pieces, resident memory grows by far less than the file:
// neither its text, nor its values of no field, nor their nesting is held. A file of open
// brackets in such a value is refused at the nesting limit, without a frame per level.
TEST_F(InstallIndexFile, ReadingInPiecesHoldsNeitherTheTextNorWhatItSkips) {
  // Gives a reason when resident memory cannot be measured in this build, and null when it can.
  if (const char* reason = testing::sanitizer_hides_memory()) GTEST_SKIP() << reason;
  // About 8.9 million zeros under a key the index does not have. Keeping them, even as parsed
  // values, would go well past the memory limit below.
  std::string many_values = "{\"pad\":[0";
  while (many_values.size() < (17u << 20)) many_values += ",0";
  // Dropping the index's opening brace makes its fields follow "pad" in the same object.
  many_values += "]," + install_index_json(small_index()).substr(1);
  // Nearly 21 million levels that are never closed. A reader that recursed once per level would
  // run out of stack long before the end.
  std::string brackets = "{\"files\":{},\"pad\":" + std::string(20u << 20, '[');
  struct Case {
    // A reference, so that the large texts are not copied again for the cases.
    const std::string& text;
    bool readable;
  };
  for (const Case& c : {Case{many_values, true}, Case{brackets, false}}) {
    write_text(install_index_path(dir_.path()), c.text);
    PeakWatchingFileSystem watching;
    // Taken once both texts exist and the file is written, so their memory belongs to the starting
    // level and not to the growth.
    std::size_t before = testing::resident_bytes();
    Result<InstallIndex> read = Error("not read");
    {
      ScopedFileSystem use(watching);
      read = read_install_index_file(install_index_path(dir_.path()));
    }
    ASSERT_EQ(read.ok(), c.readable);
    if (c.readable) {
      EXPECT_EQ(*read, small_index());
    } else {
      EXPECT_EQ(read.error().chain(), "recursion limit exceeded");
    }
    // The sizes are unsigned, so the min keeps a peak below the starting level from wrapping to a
    // huge number. From 100 MiB, a peak of 103 counts as 3 and passes, and a peak of 98 counts as
    // 0. The limit is 4 MiB against files of 17 and 20 MiB.
    EXPECT_LT(watching.peak - std::min(watching.peak, before), std::size_t{4} << 20);
  }
}

TEST_F(InstallIndexFile, SaveReportsTheAtomicWriteError) {
  testing::FaultFileSystem faults;
  // Failing the rename lets the new text be written but not put in place. The message must name
  // the index itself, the path the caller knows.
  faults.fail_all(testing::FsOp::Rename, EACCES);
  ScopedFileSystem use(faults);
  Status status = save_install_index(dir_.path(), small_index());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "replace " + install_index_path(dir_.path()).string());
}

TEST(IndexedMtime, NanosecondsSince1970AndZeroBefore) {
  TempDir dir;
  using namespace std::chrono;
  struct Case {
    const char* name;
    sys_time<nanoseconds> when;
    Int128 expected;
  };
  // A time before 1970 becomes 0 rather than a negative number. The last case is 1699920000
  // seconds, midnight UTC on that day, giving 1699920000123456700. Its nanoseconds are a multiple
  // of 100, which file times kept in 100 ns steps, as on Windows, can hold exactly.
  const Case cases[] = {
      {"before 1970", sys_days{year{1960} / 1 / 1}, 0},
      {"the epoch", sys_days{year{1970} / 1 / 1}, 0},
      {"2023", sys_days{year{2023} / 11 / 14} + nanoseconds(123456700),
       static_cast<Int128>(1699920000) * 1000000000 + 123456700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Path file = dir / "f";
    write_text(file, "x");
    // Has to come after the write, which sets the time to now. The conversion is needed because
    // the file clock may count from another epoch than the system clock.
    std::filesystem::last_write_time(file, file_clock::from_sys(c.when));
    Result<FileInfo> info = file_system().stat(file, FollowLinks::Yes);
    ASSERT_TRUE(info.ok());
    EXPECT_TRUE(indexed_mtime(*info) == c.expected) << int128_text(indexed_mtime(*info));
  }
}

}  // namespace
}  // namespace hd
