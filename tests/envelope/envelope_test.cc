/*
 * Exercises the strict base64 codecs, the Ed25519 point check, and the signed envelope that rests
 * on both, then the envelope's JSON forms. The envelope tests seal a payload with a key pair made
 * for that test, alter a copy, and compare the error chain that opening it gives. The signature
 * covers the payload's encoded text, so a changed payload opens only if it is signed again. The
 * JSON tests hold the envelope reader to the same results and errors as the generic record reader.
 */
#include "envelope/envelope.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "encoding/base64.h"

namespace hd {
namespace {

// Gives 32 bytes, the size of both an Ed25519 seed and an encoded public key, so the point test
// below can also use it for random key candidates.
std::string random_seed() {
  std::string seed(32, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), 32);
  return seed;
}

// The order of the members matters: initialisers run in declaration order, and public_text is
// derived from seed.
struct KeyPair {
  std::string seed = random_seed();
  std::string public_text = encode_base64_standard(*ed25519_public_key(seed));
};

TEST(Base64, StandardIsStrict) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  };
  // Padding must be exact and the unused low bits must be zero. In "Zg==" the g is 100000, so its
  // last four bits are empty; in "Zh==" the h is 100001 and the stray 1 is refused, since two
  // texts would otherwise decode to "f". "Zm9=" fails the same way in its last two bits. The
  // URL-safe symbols, line breaks and surplus "=" are refused too.
  const Case cases[] = {
      {"", true, ""},      {"Zg==", true, "f"},     {"Zm8=", true, "fo"}, {"Zm9v", true, "foo"},
      {"Zg", false, ""},   {"Zg=", false, ""},      {"Zg===", false, ""}, {"Zh==", false, ""},
      {"Zm9=", false, ""}, {"Zm9v====", false, ""}, {"Z===", false, ""},  {"Zm-v", false, ""},
      {"Zm_v", false, ""}, {"Zm9v\n", false, ""},   {"Z=g=", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_base64_standard(c.text);
    // ASSERT leaves the test on a mismatch, so the dereference below never meets a failed result.
    ASSERT_EQ(decoded.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*decoded, c.bytes);
      // Encoding back must give the very same text, which shows that each accepted text is the one
      // spelling of its bytes.
      EXPECT_EQ(encode_base64_standard(c.bytes), c.text);
    }
  }
}

TEST(Base64, UrlSafeIsStrict) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  };
  // Here padding is an error and "-" and "_" replace "+" and "/". "_-8" uses both: 63, 62 and 60
  // give the bits 11111111 11101111 00, which are the bytes ff ef and two empty bits.
  const Case cases[] = {{"", true, ""},           {"Zg", true, "f"},   {"Zm8", true, "fo"},
                        {"Zm9v", true, "foo"},    {"Z", false, ""},    {"Zh", false, ""},
                        {"Zm+v", false, ""},      {"Zm/v", false, ""}, {"Zg==", false, ""},
                        {"_-8", true, "\xff\xef"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_base64_url(c.text);
    ASSERT_EQ(decoded.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*decoded, c.bytes);
      EXPECT_EQ(encode_base64_url(c.bytes), c.text);
    }
  }
}

TEST(Ed25519Points, RealKeysDecodeAndAboutHalfOfRandomBytesDoNot) {
  for (int i = 0; i < 64; ++i) {
    std::string key = *ed25519_public_key(random_seed());
    ASSERT_TRUE(is_ed25519_point(key));
  }
  int refused = 0;
  for (int i = 0; i < 400; ++i) refused += is_ed25519_point(random_seed()) ? 0 : 1;
  // With a chance of one half the expected count is 200 with a standard deviation of 10, so these
  // bounds lie eight deviations out and random input will practically never cross them.
  EXPECT_GT(refused, 120);
  EXPECT_LT(refused, 280);
}

// GoogleTest builds a new fixture for each test, so no key pair is shared between tests.
class OpenEnvelope : public ::testing::Test {
 protected:
  KeyPair keys;
  std::string payload = R"({"v":1,"games":[]})";
  Envelope sealed() { return *seal_envelope("qmw-catalogue", "k1", payload, keys.seed); }
  // Folds success into the word "opened", so that one string comparison covers both outcomes and a
  // failure shows the whole chain.
  std::string open_error(const Envelope& envelope, const std::string& key_text) {
    auto opened = open_envelope(envelope, "qmw-catalogue", key_text);
    return opened.ok() ? "opened" : opened.error().chain();
  }
};

TEST_F(OpenEnvelope, OpensWhatWasSealed) {
  auto opened = open_envelope(sealed(), "qmw-catalogue", keys.public_text);
  ASSERT_TRUE(opened.ok()) << opened.error().chain();
  EXPECT_EQ(*opened, payload);
}

// The first case has both a wrong format and a broken key and must report the format, which fixes
// that check as the earlier one. The key's encoding, length and curve membership follow, then the
// signature's encoding and length, and last the signature itself.
TEST_F(OpenEnvelope, RefusalsInOrder) {
  Envelope base = sealed();
  KeyPair other;
  std::string not_a_point;
  // About half of all encodings are no point, so trying values of the first byte finds one
  // quickly. The first hit ends the loop, and the assertion below guards against finding none.
  for (int i = 0; i < 256 && not_a_point.empty(); ++i) {
    std::string candidate(32, '\0');
    candidate[0] = static_cast<char>(i);
    if (!is_ed25519_point(candidate)) not_a_point = encode_base64_standard(candidate);
  }
  ASSERT_FALSE(not_a_point.empty());

  // Changes a copy, so the cases stay independent of each other and of base.
  auto with = [&](auto change) {
    Envelope e = base;
    change(e);
    return e;
  };
  // S + L: the same signature with a non-canonical S.
  auto add_group_order = [](std::string sig) {
    static const unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                             0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                             0,    0,    0,    0,    0,    0,    0,    0,
                                             0,    0,    0,    0,    0,    0,    0,    0x10};
    // Adds byte by byte from the least significant end, because S is the little-endian second half
    // of the signature. A first byte of 0x20 gives 0x20 + 0xed = 0x10d: 0x0d is stored and 1
    // carried. S is below the order, so the sum still fits in 32 bytes. The verifier must refuse
    // it, or one message would have two valid signatures.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      unsigned sum = static_cast<unsigned char>(sig[32 + i]) + kOrder[i] + carry;
      sig[32 + i] = static_cast<char>(sum & 0xff);
      carry = sum >> 8;
    }
    return sig;
  };
  std::string signature = *decode_base64_url(base.sig);

  struct Case {
    const char* name;
    Envelope envelope;
    std::string key;
    std::string error;
  };
  // Each altered input stays valid for the earlier checks. A 32-byte key encodes to 44 characters,
  // so keeping 43 drops just the padding; symbol 43 is the character code of "+"; and the tampered
  // payload swaps one base64 letter for another, leaving the signature as the first thing to fail.
  const Case cases[] = {
      {"format case", with([](Envelope& e) { e.format = "QMW-catalogue"; }), "broken key",
       "expected a qmw-catalogue, got QMW-catalogue"},
      {"key without padding", base, keys.public_text.substr(0, 43),
       "public key base64: invalid padding"},
      {"short key", base, encode_base64_standard(std::string(31, 'a')),
       "public key must be 32 bytes"},
      {"not a point", base, not_a_point, "public key is not a point on the curve"},
      {"standard alphabet sig", with([](Envelope& e) { e.sig = "ab+/" + e.sig.substr(4); }),
       keys.public_text, "base64url: invalid symbol 43, offset 2"},
      {"63-byte sig",
       with([&](Envelope& e) { e.sig = encode_base64_url(signature.substr(0, 63)); }),
       keys.public_text, "signature must be 64 bytes"},
      {"65-byte sig", with([&](Envelope& e) { e.sig = encode_base64_url(signature + "x"); }),
       keys.public_text, "signature must be 64 bytes"},
      {"wrong key", base, other.public_text, "signature does not match"},
      {"tampered payload",
       with([](Envelope& e) { e.payload[3] = e.payload[3] == 'A' ? 'B' : 'A'; }), keys.public_text,
       "signature does not match"},
      {"non-canonical S",
       with([&](Envelope& e) { e.sig = encode_base64_url(add_group_order(signature)); }),
       keys.public_text, "signature does not match"},
      {"payload with = checked without", with([&](Envelope& e) {
         // Signs the text with "=" and then removes it. The mismatch shows that verification uses
         // the payload's text as it stands and does not normalise it first.
         e.payload += "=";
         e.sig = encode_base64_url(*ed25519_sign(keys.seed, e.payload));
         e.payload.pop_back();
       }),
       keys.public_text, "signature does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open_error(c.envelope, c.key), c.error);
  }
}

TEST_F(OpenEnvelope, TrailingEqualsAndKidAreIgnored) {
  Envelope padded = sealed();
  // The URL-safe decoder refuses "=", so opening has to drop trailing ones before it decodes. The
  // kid is neither signed nor compared, and may be empty.
  padded.sig += "==";
  padded.kid = "";
  EXPECT_EQ(open_error(padded, keys.public_text), "opened");

  // A payload signed with "=" at its end decodes like the text without them.
  Envelope signed_padded = sealed();
  signed_padded.payload += "=";
  signed_padded.sig = encode_base64_url(*ed25519_sign(keys.seed, signed_padded.payload));
  auto opened = open_envelope(signed_padded, "qmw-catalogue", keys.public_text);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, payload);
}

TEST(EnvelopeJson, ReadsObjectsAndArraysAndWritesPretty) {
  // The unknown key is skipped and a final newline is accepted. Writing back yields the four
  // fields alone, indented by two spaces and without a newline at the end.
  auto object = read_envelope_json(R"({"format":"f","kid":"k","payload":"p","sig":"s","extra":1})"
                                   "\n");
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(
      write_envelope_json(*object),
      "{\n  \"format\": \"f\",\n  \"kid\": \"k\",\n  \"payload\": \"p\",\n  \"sig\": \"s\"\n}");
  // The array form goes by position: format, kid, payload, sig.
  auto array = read_envelope_json(R"(["f","k","p","s"])");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->sig, "s");

  struct Case {
    const char* text;
    const char* error_start;
  };
  const Case refused[] = {
      {R"(["f","k","p"])", "invalid length 3, expected struct Envelope with 4 elements"},
      {R"(["f","k","p","s","t"])", "invalid length 5, expected struct Envelope"},
      {R"({"format":"f","kid":"k","payload":"p","sig":null})",
       "invalid type: null, expected a string"},
      {R"({"format":"f","format":"g","kid":"k","payload":"p","sig":"s"})",
       "duplicate field `format`"},
      {R"({"format":"f","kid":"k","payload":"p"})", "missing field `sig`"},
      {R"({"format":"f","kid":"k","payload":"p","sig":"s"}x)", "trailing characters"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.text);
    auto read = read_envelope_json(c.text);
    ASSERT_FALSE(read.ok());
    // rfind from position 0 is a starts-with test, so the message may go on, for instance with a
    // position in the text.
    EXPECT_EQ(read.error().message().rfind(c.error_start, 0), 0u) << read.error().message();
  }

  // From a parsed reply a key written twice counts once, with its last value.
  auto from_value = envelope_from_value(
      *parse_json_value(R"({"format":"a","format":"f","kid":"k","payload":"p","sig":"s"})"));
  ASSERT_TRUE(from_value.ok());
  EXPECT_EQ(from_value->format, "f");
}

// The reader takes the plain form itself; it must agree with the record reader on all.
TEST(EnvelopeJson, AgreesWithTheRecordReader) {
  // The cases mix plain objects with reordered keys, white space, an escape and raw UTF-8, and
  // then add texts that must fail: trailing content, a missing brace, a wrong type, a repeated key
  // and empty input.
  const std::string cases[] = {
      R"({"format":"f","kid":"k","payload":"cGF5bG9hZA","sig":"s"})",
      " \n{ \"sig\" : \"s\", \"payload\":\"p\" ,\"kid\":\"\",\"format\":\"f\"}\t\r\n",
      R"({"format":"f","kid":"k","payload":"p\u0041","sig":"s"})",
      "{\"format\":\"caf\xc3\xa9\",\"kid\":\"k\",\"payload\":\"p\",\"sig\":\"s\"}",
      R"({"format":"f","kid":"k","payload":"p","sig":"s","extra":[1]})",
      R"({"format":"f","kid":"k","payload":"p","sig":"s"} {})",
      R"({"format":"f","kid":"k","payload":"p","sig":"s")",
      R"({"format":"f","kid":"k","payload":"p","sig":1})",
      R"({"format":"f","kid":"k","payload":"p","payload":"q","sig":"s"})",
      "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Result<Envelope> read = read_envelope_json(text);
    Result<Envelope> generic = read_json_text<Envelope>(text);
    ASSERT_EQ(read.ok(), generic.ok());
    if (!read.ok()) {
      // Even the error chains must be equal, so a caller cannot tell which of the two readers
      // handled the text.
      EXPECT_EQ(read.error().chain(), generic.error().chain());
      continue;
    }
    EXPECT_EQ(std::tie(read->format, read->kid, read->payload, read->sig),
              std::tie(generic->format, generic->kid, generic->payload, generic->sig));
  }
}

}  // namespace
}  // namespace hd
