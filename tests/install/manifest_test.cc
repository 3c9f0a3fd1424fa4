/*
 * Builds manifest JSON by hand, signs it with a test key and checks what `verify_manifest` accepts
 * and how it words each refusal. Small helpers nest the text from chunk to file to payload, and
 * one more seals and verifies it, so most cases differ only in the payload. The last test seals
 * its own envelopes to reach the checks on format, signature and key. Expected messages are
 * compared in full, so rewording an error means changing these tables too.
 */
#include "install/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_keys.h"

namespace hd {
namespace {

using testing::sealed;
using testing::test_key;

// Has the length of a SHA-256 in hex but matches no data; the tests hold no file contents to check
// it against. Chunk keys use the letter b instead, so a mix-up of the two would show.
const std::string kDigest(64, 'a');

// A manifest payload of format `realm-manifest` v1 around the given files.
std::string Payload(const std::string& files, const std::string& format = "realm-manifest",
                    const std::string& v = "1") {
  return R"({"format": ")" + format + R"(", "v": )" + v +
         R"(, "build": "b-7", "commit": "c0ffee", "flavour": "win64", "created": 1700000000,
            "files": [)" +
         files + "]}";
}

std::string File(const std::string& path, std::uint64_t size, const std::string& chunks,
                 const std::string& extra = "") {
  // Nothing is escaped, so a path must already be valid inside a JSON string: "a\\\\b" in C++ is
  // a\\b in the JSON and names a\b. `extra` follows the chunk list directly and therefore has to
  // begin with its own comma.
  return R"({"path": ")" + path + R"(", "size": )" + std::to_string(size) + R"(, "sha256": ")" +
         kDigest + R"(", "chunks": [)" + chunks + "]" + extra + "}";
}

// Each chunk gets the same key, so only sizes tell them apart; a file that repeats a key is still
// accepted.
std::string Chunk(std::uint64_t size) {
  return R"([")" + std::string(64, 'b') + R"(", )" + std::to_string(size) + "]";
}

// The format given to `sealed` has to be the prefix "realm" followed by "-signed-manifest", while
// the payload inside says "realm-manifest". Signing and checking use the same key pair, so a
// refusal here comes from the payload.
Result<Manifest> Verify(const std::string& payload) {
  return verify_manifest(sealed("realm-signed-manifest", payload, "release"), "realm",
                         test_key("release").public_text);
}

TEST(VerifyManifest, AcceptsAndReadsEveryField) {
  // The first file's size is the sum of its chunks, 10 + 20 = 30, and its patch carries an unknown
  // key that must be ignored. The third file is written as an array, its values in the order path,
  // size, sha256, chunks.
  Result<Manifest> manifest =
      Verify(Payload(File("bin/game.exe", 30, Chunk(10) + "," + Chunk(20),
                          R"(, "patches": [{"from": "b-6", "key": "p1", "size": 5, "sha256": ")" +
                              kDigest + R"(", "extra": 1}])") +
                     "," + File("empty.dat", 0, "") + "," + R"(["a/b/c", 4, ")" + kDigest +
                     R"(", [)" + Chunk(4) + "]]"));
  ASSERT_TRUE(manifest.ok()) << manifest.error().chain();
  EXPECT_EQ(manifest->format, "realm-manifest");
  EXPECT_EQ(manifest->v, 1u);
  EXPECT_EQ(manifest->build, "b-7");
  EXPECT_EQ(manifest->commit, "c0ffee");
  EXPECT_EQ(manifest->flavour, "win64");
  EXPECT_EQ(manifest->created, 1700000000);
  ASSERT_EQ(manifest->files.size(), 3u);
  const ManifestFile& first = manifest->files[0];
  EXPECT_EQ(first.path, "bin/game.exe");
  EXPECT_EQ(first.chunks,
            (std::vector<ChunkRef>{{std::string(64, 'b'), 10}, {std::string(64, 'b'), 20}}));
  EXPECT_EQ(first.patches, (std::vector<Patch>{{"b-6", "p1", 5, kDigest}}));
  EXPECT_TRUE(manifest->files[1].chunks.empty());
  EXPECT_TRUE(manifest->files[1].patches.empty());
  EXPECT_EQ(manifest->files[2].path, "a/b/c");
  // Patches may be left out of the array form as well as the object form; both read as an empty
  // list.
  EXPECT_TRUE(manifest->files[2].patches.empty());
}

TEST(VerifyManifest, ExtraKeysChangeNothing) {
  Result<Manifest> plain = Verify(Payload(File("a", 1, Chunk(1))));
  // Unknown keys sit both at the top level and inside the file, with nested values that the reader
  // has to skip whole.
  Result<Manifest> extra = Verify(
      R"({"unknown": [1], "format": "realm-manifest", "v": 1, "build": "b-7", "commit": "c0ffee",
          "flavour": "win64", "created": 1700000000,
          "files": [)" +
      File("a", 1, Chunk(1), R"(, "mode": {"x": 1})") + "]}");
  ASSERT_TRUE(plain.ok() && extra.ok());
  EXPECT_EQ(*plain, *extra);
}

TEST(VerifyManifest, RefusesByRule) {
  struct Case {
    const char* name;
    std::string payload;
    std::string message;  // the outermost message
    // Left empty when a manifest rule refuses the payload, since that error has a single layer.
    // JSON errors have two: "payload JSON" outside and the detail beneath.
    std::string cause;    // the next layer, when there is one
  };
  // In the wrap-around case 18446744073709551615 + 2 comes to 1 in 64 bits, exactly the declared
  // size, so a plain sum would let it through. The control-character file has size 1 and no
  // chunks, so it fails on its size and shows the escaping: U+009B appears as its two UTF-8 bytes.
  // In the last case "short" is reported although "/abs" is bad too, so files are checked one
  // after another. The short array is told 5 elements because patches count, though 4 are enough.
  const Case cases[] = {
      {"patches null", Payload(File("a", 1, Chunk(1), R"(, "patches": null)")), "payload JSON",
       "invalid type: null, expected a sequence"},
      {"chunk as an object", Payload(File("a", 1, R"({"key": "k", "size": 1})")), "payload JSON",
       "invalid type: map, expected a tuple of size 2"},
      {"chunk of one element", Payload(File("a", 1, R"(["k"])")), "payload JSON",
       "invalid length 1, expected a tuple of size 2"},
      {"chunk of three elements", Payload(File("a", 1, R"(["k", 1, 2])")), "payload JSON",
       "invalid length 3, expected a tuple of size 2"},
      {"file as a short array", Payload(R"(["a", 0, ")" + kDigest + R"("])"), "payload JSON",
       "invalid length 3, expected struct ManifestFile with 5 elements"},
      {"missing commit",
       R"({"format": "realm-manifest", "v": 1, "build": "b", "flavour": "f", "created": 0,
           "files": []})",
       "payload JSON", "missing field `commit`"},
      {"duplicate key in a file",
       Payload(R"({"path": "a", "path": "b", "size": 0, "sha256": "", "chunks": []})"),
       "payload JSON", "duplicate field `path`"},
      {"created with a fraction",
       R"({"format": "realm-manifest", "v": 1, "build": "b", "commit": "c", "flavour": "f",
           "created": 1.5, "files": []})",
       "payload JSON", "invalid type: floating point `1.5`, expected i64"},
      {"trailing text", Payload("") + " x", "payload JSON",
       "trailing characters at line 2, column 26"},
      {"version 2", Payload("", "realm-manifest", "2"), "unsupported manifest realm-manifest v2",
       ""},
      {"other prefix", Payload("", "astro-manifest"), "unsupported manifest astro-manifest v1", ""},
      {"signed format as payload format", Payload("", "realm-signed-manifest"),
       "unsupported manifest realm-signed-manifest v1", ""},
      {"dotted climb", Payload(File("a/../b", 0, "")), "unsafe path in manifest: a/../b", ""},
      {"two dots inside a name", Payload(File("a..b", 0, "")), "unsafe path in manifest: a..b", ""},
      {"leading slash", Payload(File("/a", 0, "")), "unsafe path in manifest: /a", ""},
      {"backslash", Payload(File("a\\\\b", 0, "")), "unsafe path in manifest: a\\b", ""},
      {"drive letter", Payload(File("C:/a", 0, "")), "unsafe path in manifest: C:/a", ""},
      // The NUL would end the name at the system call: "a\0b" would be written to "a".
      {"NUL inside", Payload(File("a\\u0000b", 0, "")), "unsafe path in manifest: a\\x00b", ""},
      {"into the launcher's folder", Payload(File(".launcher/install.json", 0, "")),
       "unsafe path in manifest: .launcher/install.json", ""},
      {"the launcher's folder itself", Payload(File(".launcher", 0, "")),
       "unsafe path in manifest: .launcher", ""},
      {"the launcher's folder after empty and dot pieces",
       Payload(File(".//./.launcher/swap-journal.json", 0, "")),
       "unsafe path in manifest: .//./.launcher/swap-journal.json", ""},
      {"control characters are escaped in the message",
       Payload(File("a\\nb\\u001b[2J\\u009b", 1, "")),
       "chunks of a\\x0ab\\x1b[2J\\xc2\\x9b do not add up to its size", ""},
      {"chunks one byte short", Payload(File("a", 11, Chunk(10))),
       "chunks of a do not add up to its size", ""},
      {"chunks one byte over", Payload(File("a", 9, Chunk(10))),
       "chunks of a do not add up to its size", ""},
      {"chunk sizes that wrap around",
       Payload(File("a", 1, Chunk(18446744073709551615u) + "," + Chunk(2))),
       "chunks of a do not add up to its size", ""},
      {"first bad file ends the check",
       Payload(File("ok", 1, Chunk(1)) + "," + File("short", 2, Chunk(1)) + "," +
               File("/abs", 0, "")),
       "chunks of short do not add up to its size", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Manifest> manifest = Verify(c.payload);
    // Ends the whole test at the first payload that is wrongly accepted, as there would be no
    // error to inspect below.
    ASSERT_FALSE(manifest.ok());
    EXPECT_EQ(manifest.error().message(), c.message);
    if (c.cause.empty()) {
      EXPECT_EQ(manifest.error().cause(), nullptr);
    } else {
      ASSERT_NE(manifest.error().cause(), nullptr);
      // Taken from the cause, so the outer "payload JSON" is not part of the text compared.
      EXPECT_EQ(manifest.error().cause()->chain(), c.cause);
    }
  }
}

TEST(VerifyManifest, AcceptsNamesThatOnlyResembleTheLaunchersFolder) {
  // Only a first path piece that is exactly ".launcher" is off limits. These names would be
  // refused by a check for a substring, a prefix or a suffix. With size 0 and no chunks the size
  // rule is met, leaving the path rule to decide.
  for (const char* path : {"sub/.launcher/x", ".launcher2/x", "x.launcher", ".launcherx"}) {
    SCOPED_TRACE(path);
    Result<Manifest> manifest = Verify(Payload(File(path, 0, "")));
    EXPECT_TRUE(manifest.ok()) << manifest.error().chain();
  }
}

TEST(VerifyManifest, EnvelopeRefusalsPassThrough) {
  const std::string payload = Payload(File("a", 1, Chunk(1)));
  const std::string release = test_key("release").public_text;
  Envelope good = sealed("realm-signed-manifest", payload, "release");

  Envelope tampered = good;
  // Choosing between two letters guarantees a real change whatever character stood there, and the
  // payload keeps its length.
  tampered.payload[tampered.payload.size() / 2] =
      tampered.payload[tampered.payload.size() / 2] == 'A' ? 'B' : 'A';
  Envelope bad_signature_text = good;
  // '+' belongs to the standard base64 alphabet but not to the URL one, so decoding the signature
  // fails before there is anything to compare.
  bad_signature_text.sig = "+" + bad_signature_text.sig.substr(1);

  struct Case {
    const char* name;
    Envelope envelope;
    std::string key;
    // Matched against the outermost message only; deeper causes are just printed when a case
    // fails.
    std::string chain;
  };
  // The first case pairs a wrong format with an unusable key and expects the format error, which
  // fixes the order of the checks. Two cases reach the same mismatch from opposite sides: one
  // changes the key used to verify, the other the key used to sign.
  const Case cases[] = {
      {"a catalogue envelope, before the key is looked at",
       sealed("qmw-catalogue", payload, "release"), "not a key",
       "expected a realm-signed-manifest, got qmw-catalogue"},
      {"format differing in case", sealed("Realm-signed-manifest", payload, "release"), release,
       "expected a realm-signed-manifest, got Realm-signed-manifest"},
      {"tampered payload", tampered, release, "signature does not match"},
      {"another game's key", good, test_key("catalogue-production").public_text,
       "signature does not match"},
      {"signed with another key", sealed("realm-signed-manifest", payload, "catalogue-staging"),
       release, "signature does not match"},
      {"signature in the standard alphabet", bad_signature_text, release, "base64url"},
      {"key text without padding", good, release.substr(0, release.size() - 1),
       "public key base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Manifest> manifest = verify_manifest(c.envelope, "realm", c.key);
    ASSERT_FALSE(manifest.ok());
    EXPECT_EQ(manifest.error().message(), c.chain) << manifest.error().chain();
  }

  // Signed with the right key, but with the fourth argument passed instead of left to its default.
  // It must still verify, because the key handed to `verify_manifest` decides.
  Envelope other_kid = sealed("realm-signed-manifest", payload, "release", "");
  EXPECT_TRUE(verify_manifest(other_kid, "realm", release).ok());
}

}  // namespace
}  // namespace hd
