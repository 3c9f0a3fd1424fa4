/*
 * Feeds the same JSON text to the fast readers for manifests, install indexes and journals and to
 * the generic `read_json_text<T>`, and demands the same outcome from both. The generic reader is
 * the reference, so the tables of inputs give no expected result, and a text that both refuse
 * counts as agreement. A last test goes the other way round, through the index writer and back
 * through the fast reader.
 */
#include "install/manifest_reader.h"

#include <gtest/gtest.h>

#include "support/memory_content.h"
#include "support/random_bytes.h"

namespace hd {
namespace {

// Nothing here hashes data against this text; it only has to come through the readers unchanged.
constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The fast readers must agree with the generic record reader on every text: the same
// record, or the same error message.
template <class T, class Fast>
void expect_same_as_generic(const std::string& text, Fast fast) {
  // The callers loop over tables, so without the trace a failure would not say which text caused
  // it.
  SCOPED_TRACE(text);
  Result<T> quick = fast(text);
  Result<T> generic = read_json_text<T>(text);
  // Must stay fatal: the lines below take a value or an error from both results. When the two
  // disagree, the message shows the chain of whichever reader refused. It returns from this helper
  // only, so the caller's loop still tries the remaining texts.
  ASSERT_EQ(quick.ok(), generic.ok())
      << (quick.ok() ? generic.error().chain() : quick.error().chain());
  if (quick.ok()) {
    EXPECT_TRUE(*quick == *generic);
  } else {
    // Refusing is not enough, the wording has to match too. An error text changed in one reader
    // must be changed in the other.
    EXPECT_EQ(quick.error().chain(), generic.error().chain());
  }
}

// `file` is pasted between the brackets as it stands, so it may hold no entry, several with commas
// between them, or malformed JSON. The negative `created` keeps a signed value in each text built
// here.
std::string manifest_text(const std::string& file) {
  return std::string(
             "{\"format\":\"t-manifest\",\"v\":1,\"build\":\"b1\",\"commit\":\"c\",\"flavour\":"
             "\"f\",") +
         "\"created\":-5,\"files\":[" + file + "]}";
}

TEST(ManifestReader, AgreesWithTheRecordReader) {
  const std::string chunk = std::string("[\"") + kDigest + "\",4]";
  const std::string file = std::string("{\"path\":\"a/b.pak\",\"size\":4,\"sha256\":\"") + kDigest +
                           "\",\"chunks\":[" + chunk + "]}";
  // The numbers sit on the edges of integer types: 18446744073709551615 is the largest 64-bit
  // unsigned value and ...616 is one too many, 4294967296 is 2^32, and -9223372036854775809 is one
  // below the smallest 64-bit signed value. Cutting at 40 characters ends the text inside the
  // string "b1", before its closing quote.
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
      // What the fast reader leaves to the generic one.
      manifest_text(R"({"path":"caf\u00e9","size":0,"sha256":"s","chunks":[]})"),
      manifest_text("{\"path\":\"caf\xc3\xa9\",\"size\":0,\"sha256\":\"s\",\"chunks\":[]}"),
      manifest_text(R"({"path":"q\"q","size":0,"sha256":"s","chunks":[],"extra":{"deep":[1,2]}})"),
      manifest_text(R"(["p",0,"s",[]])"),
      manifest_text(R"(["p",0,"s",[],[]])"),
      manifest_text(R"({"path":"p","size":0,"sha256":"s","chunks":[],"patches":null})"),
      manifest_text(R"({"path":"p","path":"p","size":0,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":1.0,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":1e3,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":-1,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":18446744073709551616,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":18446744073709551615,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":01,"sha256":"s","chunks":[]})"),
      manifest_text(R"({"path":"p","size":0,"sha256":"s","chunks":[["k",1,2]]})"),
      manifest_text(R"({"path":"p","size":0,"sha256":"s","chunks":[{"k":1}]})"),
      manifest_text(R"({"path":"p","size":0,"sha256":"s"})"),
      manifest_text(file) + "x",
      manifest_text(file).substr(0, 40),
      "\xEF\xBB\xBF" + manifest_text(file),
      "",
      "{}",
      R"({"format":"f","v":4294967296,"build":"b","commit":"","flavour":"","created":0,"files":[]})",
      R"({"format":"f","v":1,"build":"b","commit":"","flavour":"","created":-9223372036854775809,"files":[]})",
      R"({"format":"f","v":1,"build":null,"commit":"","flavour":"","created":0,"files":[]})",
  };
  for (const std::string& text : cases) expect_same_as_generic<Manifest>(text, read_manifest_json);
}

TEST(ManifestReader, IndexAndJournalAgreeWithTheRecordReader) {
  const std::string manifest = manifest_text("");
  const std::string entry =
      std::string("{\"size\":4,\"mtime\":1700000000000000000,\"sha256\":\"") + kDigest + "\"}";
  // `mtime` is tried at the limits of a signed 128-bit integer: 2^127 - 1, then -2^127, then
  // 2^127, which no longer fits. A key repeated inside the `files` map and a repeated `build`
  // field are separate cases, since a map and a record may treat duplicates differently.
  const std::string indexes[] = {
      "{\"build\":\"b1\",\"manifest\":" + manifest + ",\"files\":{\"a\":" + entry + "}}",
      "{\"build\":null,\"manifest\":null,\"files\":{}}",
      "{\"files\":{\"a\":" + entry + ",\"a\":{\"size\":5,\"mtime\":0,\"sha256\":\"x\"}}}",
      R"({"files":{"a":{"size":1,"mtime":170141183460469231731687303715884105727,"sha256":"s"}}})",
      R"({"files":{"a":{"size":1,"mtime":-170141183460469231731687303715884105728,"sha256":"s"}}})",
      R"({"files":{"a":{"size":1,"mtime":170141183460469231731687303715884105728,"sha256":"s"}}})",
      R"({"files":{"a":[1,2,"s"]}})",
      R"({"build":"b"})",
      R"({"build":"b","files":{},"build":"c"})",
  };
  for (const std::string& text : indexes)
    expect_same_as_generic<InstallIndex>(text, read_install_index_json);

  // The first journal embeds the first index above, manifest included, so nested reading is
  // compared as well. The later ones vary `kind`: left out, a word, null and a number.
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
  };
  for (const std::string& text : journals) expect_same_as_generic<Journal>(text, read_journal_json);
}

TEST(ManifestReader, ReadsWhatTheIndexWriterWrites) {
  testing::MemoryContent content;
  Manifest manifest =
      content.publish("b1", {{"a/b.bin", testing::random_bytes(3 << 20, 1)}, {"c.txt", "c"}});
  // Set by hand so that the round trip also covers a patch list with an entry in it.
  manifest.files[0].patches = {{"b0", "patches/p", 12, kDigest}};
  InstallIndex index;
  index.build = "b1";
  index.manifest = manifest;
  // This `mtime` needs exact integer handling. Near 1.7e18 a double can only hold multiples of
  // 256, and this value is not one, so a detour through floating point would change it and fail
  // the comparison below.
  index.files["a/b.bin"] = {3 << 20, 1700000000123456700, kDigest};
  std::string text = install_index_json(index);
  Result<InstallIndex> read = read_install_index_json(text);
  ASSERT_TRUE(read.ok()) << read.error().chain();
  EXPECT_EQ(*read, index);
}

}  // namespace
}  // namespace hd
