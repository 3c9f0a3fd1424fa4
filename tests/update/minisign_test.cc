#include "update/minisign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "encoding/base64.h"
#include "product/product.h"
#include "studio/minisign_signer.h"
#include "studio/test_keys.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace hd::testing {
namespace {

using studio::minisign_sign;
using studio::MinisignSigner;

constexpr const char* kProgram = "#!/bin/sh\necho the launcher 1.0.2\n";

MinisignPublicKey KeyOf(const MinisignSigner& signer) {
  auto base64 = studio::minisign_public_key_base64(signer);
  EXPECT_TRUE(base64.ok());
  auto key = decode_minisign_public_key(*base64);
  EXPECT_TRUE(key.ok()) << key.error().chain();
  return std::move(key).value();
}

std::string Sign(const MinisignSigner& signer, const std::string& bytes, const std::string& comment,
                 MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed) {
  auto text = minisign_sign(signer, bytes, comment, algorithm);
  EXPECT_TRUE(text.ok());
  return std::move(text).value();
}

// Replaces line `index` (from 0) of a signature text.
std::string WithLine(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (const std::string& each : lines) out += each + "\n";
  return out;
}

std::string Line(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

bool SaysSignature(const Error& error) {
  std::string text = error.chain();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find("signature") != std::string::npos;
}

class MinisignTest : public ::testing::Test {
 protected:
  Path WriteProgram(const std::string& bytes) {
    Path path = dir_ / "program";
    write_text(path, bytes);
    return path;
  }

  Status Verify(const MinisignPublicKey& key, const std::string& signature,
                const std::string& bytes, const std::string& version = "1.0.2") {
    Path path = WriteProgram(bytes);
    auto file = real_file_system().open_read(path);
    EXPECT_TRUE(file.ok());
    return verify_minisign(key, signature, **file, bytes.size(), version);
  }

  TempDir dir_;
};

TEST_F(MinisignTest, StudioSignaturesCheckHereAndWithMinisign) {
  MinisignSigner signer = studio::update_signer();
  MinisignPublicKey key = KeyOf(signer);
  auto cli = MinisignCli::create(dir_ / "cli");
  for (MinisignAlgorithm algorithm : {MinisignAlgorithm::Prehashed, MinisignAlgorithm::Legacy}) {
    SCOPED_TRACE(algorithm == MinisignAlgorithm::Prehashed ? "prehashed" : "legacy");
    std::string signature = Sign(signer, kProgram, "timestamp:1 version:1.0.2", algorithm);
    Status checked = Verify(key, signature, kProgram);
    EXPECT_TRUE(checked.ok()) << checked.error().chain();
    auto parsed = parse_minisign_signature(signature);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->algorithm, algorithm);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1 version:1.0.2");
    if (cli) {
      EXPECT_TRUE(cli->verify(WriteProgram(kProgram), signature,
                              *studio::minisign_public_key_file(signer)));
    }
  }
  if (!cli) GTEST_SKIP() << "minisign is not installed";
}

TEST_F(MinisignTest, MinisignSignaturesCheckInBothForms) {
  auto cli = MinisignCli::create(dir_ / "cli");
  if (!cli) GTEST_SKIP() << "minisign is not installed";
  std::string key_file = cli->public_key_file();
  auto key = parse_minisign_public_key(key_file);
  ASSERT_TRUE(key.ok()) << key.error().chain();
  // minisign names the key id at the end of the key's comment line, without leading zeros.
  std::string comment = key_file.substr(0, key_file.find('\n'));
  EXPECT_EQ(std::stoull(comment.substr(comment.rfind(' ') + 1), nullptr, 16),
            std::stoull(minisign_key_id_text(key->key_id), nullptr, 16));

  Path program = dir_ / "signed";
  write_text(program, kProgram);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::string signature = cli->sign(program, "version:1.0.2", legacy);
    auto parsed = parse_minisign_signature(signature);
    ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
    EXPECT_EQ(parsed->algorithm, legacy ? MinisignAlgorithm::Legacy : MinisignAlgorithm::Prehashed);
    Status checked = Verify(*key, signature, kProgram);
    EXPECT_TRUE(checked.ok()) << checked.error().chain();
    EXPECT_FALSE(Verify(*key, signature, std::string(kProgram) + " ").ok());
  }
}

TEST_F(MinisignTest, LineBreaksAfterTheLastLineAreAcceptedAsMinisignDoes) {
  auto cli = MinisignCli::create(dir_ / "cli");
  if (!cli) GTEST_SKIP() << "minisign is not installed";
  auto key = parse_minisign_public_key(cli->public_key_file());
  ASSERT_TRUE(key.ok()) << key.error().chain();
  Path program = WriteProgram(kProgram);
  std::string signature = cli->sign(program, "version:1.0.2");
  ASSERT_EQ(signature.back(), '\n');
  std::string unended = signature.substr(0, signature.size() - 1);
  std::string crlf;
  for (char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::pair<const char*, std::string> accepted[] = {
      {"no line end after the last line", unended},
      {"one more line break", signature + "\n"},
      {"several", signature + "\n\n\n"},
      {"CR LF line ends", crlf + "\r\n"},
      {"mixed", signature + "\r\n\n"},
  };
  for (const auto& [name, text] : accepted) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(cli->verify(program, text, cli->public_key_file()));
    Status checked = Verify(*key, text, kProgram);
    EXPECT_TRUE(checked.ok()) << checked.error().chain();
  }
  // Nothing else after the last line, nor an empty line before it.
  const std::pair<const char*, std::string> refused[] = {
      {"a blank with spaces", signature + "  \n"},
      {"a fifth line", signature + "x\n"},
      {"spaces after the last line's end", signature + "\n "},
      {"an empty line before the last", WithLine(signature, 2, Line(signature, 2) + "\n")},
  };
  for (const auto& [name, text] : refused) {
    SCOPED_TRACE(name);
    Status checked = Verify(*key, text, kProgram);
    ASSERT_FALSE(checked.ok());
    EXPECT_TRUE(SaysSignature(checked.error())) << checked.error().chain();
  }
}

TEST_F(MinisignTest, EveryFailedCheckSaysSignature) {
  MinisignSigner signer = studio::update_signer();
  MinisignPublicKey key = KeyOf(signer);
  std::string good = Sign(signer, kProgram, "version:1.0.2");
  auto with_algorithm = [&](const char* algorithm) {
    std::string bytes = *decode_base64_standard(Line(good, 1));
    bytes.replace(0, 2, algorithm);
    return WithLine(good, 1, encode_base64_standard(bytes));
  };
  struct Case {
    const char* name;
    std::string signature;
    std::string bytes = kProgram;
    std::string version = "1.0.2";
  };
  MinisignSigner other_id{signer.seed, "12345678"};
  const Case cases[] = {
      {"tampered file", good, std::string(kProgram) + "#"},
      {"tampered trusted comment", WithLine(good, 2, "trusted comment: version:1.0.3"), kProgram,
       "1.0.3"},
      {"comment naming another version", Sign(signer, kProgram, "version:1.0.1")},
      {"comment naming a longer version", Sign(signer, kProgram, "version:1.0.20")},
      {"comment without a version", Sign(signer, kProgram, "timestamp:1 file:program")},
      {"other key, same key id", Sign(studio::other_update_signer(), kProgram, "version:1.0.2")},
      {"other key id", Sign(other_id, kProgram, "version:1.0.2")},
      {"legacy algorithm over a prehash", with_algorithm("Ed")},
      {"unknown algorithm", with_algorithm("EX")},
      {"bad Base64", WithLine(good, 1, Line(good, 1) + "!")},
      {"global signature cut short", WithLine(good, 3, Line(good, 3).substr(0, 40))},
      {"untrusted comment missing", WithLine(good, 0, "comment: x")},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status checked = Verify(key, c.signature, c.bytes, c.version);
    ASSERT_FALSE(checked.ok());
    EXPECT_TRUE(SaysSignature(checked.error())) << checked.error().chain();
  }
}

TEST(MinisignPublicKeyTest, ReadsTheProductFormAndRefusesOthers) {
  EXPECT_TRUE(decode_minisign_public_key(product().updaterPublicKey).ok());
  auto ours =
      decode_minisign_public_key(*studio::minisign_public_key_base64(studio::update_signer()));
  ASSERT_TRUE(ours.ok());
  EXPECT_EQ(ours->key_id, studio::test_keys().update_key_id);

  std::string file = *studio::minisign_public_key_file(studio::update_signer());
  std::string key_line = file.substr(file.find('\n') + 1);
  key_line.pop_back();
  std::string raw = *decode_base64_standard(key_line);
  const std::pair<const char*, std::string> bad[] = {
      {"not Base64", "dW50cnVzdGVk!"},
      {"one line", encode_base64_standard(key_line + "\n")},
      {"no comment", encode_base64_standard("comment\n" + key_line + "\n")},
      {"other algorithm", encode_base64_standard("untrusted comment: k\n" +
                                                 encode_base64_standard("ED" + raw.substr(2)))},
      {"short key", encode_base64_standard("untrusted comment: k\n" +
                                           encode_base64_standard(raw.substr(0, 41)))},
  };
  for (const auto& [name, text] : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(decode_minisign_public_key(text).ok());
  }
}

}  // namespace
}  // namespace hd::testing
