/*
 * Fixes where the sign-in token is saved and where it is read from, using a credential store held
 * in memory. Saving and deleting act on the store's entry for the given environment, while reading
 * turns to a token file whenever the environment variable names one. set_token also keeps the
 * ApiClient's token in step with what was saved. A separate read looks for an entry left by an
 * earlier launcher. The fixture installs the store and clears the variable first, so results do
 * not depend on the machine.
 */
#include "api/token_store.h"

#include <gtest/gtest.h>

#include "support/memory_credential_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace hd {
namespace {

// These are the service names of the entries. The user part, "launcher-token", is the same
// everywhere, so the service name alone keeps the environments and the two launchers apart.
constexpr const char* kProduction = "QMW Launcher";
constexpr const char* kStaging = "QMW Launcher (staging)";
constexpr const char* kLegacyProduction = "Thornvale Launcher";
constexpr const char* kLegacyStaging = "Thornvale Launcher (staging)";
constexpr const char* kSaveContext = "save the sign-in to Windows Credential Manager";

class TokenStoreTest : public ::testing::Test {
 protected:
  // Writes a token file and points the variable at it.
  void UseTokenFile(std::string_view content) {
    // The file name is fixed, so a second call in the same test replaces the content of the first.
    testing::write_text(folder_ / "token.txt", content);
    token_file_.emplace("QMW_TOKEN_FILE", (folder_ / "token.txt").string());
  }
  // emplace destroys the previous ScopedEnv before it makes the new one, so repeated calls do not
  // stack up.
  void SetTokenFileVariable(std::string value) { token_file_.emplace("QMW_TOKEN_FILE", value); }

  // The order of these members matters. They are destroyed in reverse, so the store outlives the
  // object that installed it, and token_file_ goes before no_token_file_, whose setting it
  // overrides.
  testing::MemoryCredentialStore store_;
  ScopedCredentialStore installed_{store_};
  testing::TempDir folder_;
  testing::ScopedEnv no_token_file_{"QMW_TOKEN_FILE", std::nullopt};
  std::optional<testing::ScopedEnv> token_file_;
  // Serves as a holder for the token; no test here sends a request through it.
  ApiClient client_{"http://127.0.0.1:1", std::nullopt};
};

TEST_F(TokenStoreTest, NamesTheEntryByServiceAndUser) {
  EXPECT_EQ(token_file_variable(), "QMW_TOKEN_FILE");
  EXPECT_EQ(token_service(Environment::Production), kProduction);
  EXPECT_EQ(token_service(Environment::Staging), kStaging);

  ASSERT_TRUE(store_token(Environment::Production, "tok-p").ok());
  EXPECT_EQ(store_.secret(kProduction, "launcher-token"), "tok-p");
  EXPECT_EQ(store_.label(kProduction, "launcher-token"), "launcher-token.QMW Launcher");
  EXPECT_EQ(store_.size(), 1u);
}

TEST_F(TokenStoreTest, EachEnvironmentKeepsItsOwnToken) {
  ASSERT_TRUE(set_token(client_, Environment::Staging, "tok-s").ok());
  EXPECT_EQ(client_.token(), "tok-s");
  EXPECT_EQ(load_token(Environment::Staging), "tok-s");
  EXPECT_EQ(load_token(Environment::Production), std::nullopt);

  ASSERT_TRUE(set_token(client_, Environment::Production, "tok-p").ok());
  // Passing no token deletes the entry of that environment. The client has a single token whatever
  // the environment, so it ends up empty while the production entry stays.
  ASSERT_TRUE(set_token(client_, Environment::Staging, std::nullopt).ok());
  EXPECT_EQ(client_.token(), std::nullopt);
  EXPECT_EQ(load_token(Environment::Staging), std::nullopt);
  EXPECT_EQ(load_token(Environment::Production), "tok-p");
}

TEST_F(TokenStoreTest, ReadsTheStoredSecretUnchangedAndOnlyWhenItIsText) {
  struct Case {
    const char* name;
    std::string secret;
    std::optional<std::string> token;
  };
  // The store's text is returned as it is, white space included, and an empty secret is a token of
  // its own rather than no token. The byte ff does not occur in UTF-8, and ed a0 80 would encode
  // the surrogate U+D800, which UTF-8 does not allow.
  const Case cases[] = {
      {"kept as stored, spaces too", " tok \n", " tok \n"},
      {"empty secret is an empty token", "", ""},
      {"not UTF-8", "tok\xff", std::nullopt},
      {"a lone surrogate", "\xed\xa0\x80", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.put(kProduction, "launcher-token", c.secret);
    EXPECT_EQ(load_token(Environment::Production), c.token);
  }
  // A store that cannot be reached reads as no token, not as an error.
  store_.set_unavailable(true);
  EXPECT_EQ(load_token(Environment::Production), std::nullopt);
}

TEST_F(TokenStoreTest, ATokenFileTakesTheStoresPlaceForReading) {
  store_.put(kProduction, "launcher-token", "from-store");
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> token;
  };
  // Unlike a stored secret, a file is trimmed at both ends. U+3000 and U+00A0 count as white
  // space, while the byte order mark does not and stays. The last case has 3 + 65536 bytes and is
  // refused although trimming would leave "tok", so the size is judged on the raw content; 3 +
  // 61440 bytes still pass.
  const Case cases[] = {
      {"line end trimmed", "tok-file\n", "tok-file"},
      {"white space around, inner kept", " \t tok file\r\n\n", "tok file"},
      {"unicode white space trimmed", "\xe3\x80\x80tok\xc2\xa0", "tok"},
      {"byte order mark kept", "\xef\xbb\xbftok", "\xef\xbb\xbftok"},
      {"only white space", " \n\t ", std::nullopt},
      {"empty", "", std::nullopt},
      {"not UTF-8", "tok\xc3", std::nullopt},
      {"white space well within the size cap", "tok" + std::string(60 << 10, ' '), "tok"},
      {"larger than any token file", "tok" + std::string(64 << 10, ' '), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseTokenFile(c.content);
    EXPECT_EQ(load_token(Environment::Production), c.token);
  }

  // An empty value still counts as set, so reading does not fall back to "from-store". The same
  // goes for a path with no file behind it.
  SetTokenFileVariable("");
  EXPECT_EQ(load_token(Environment::Production), std::nullopt);
  SetTokenFileVariable((folder_ / "missing.txt").string());
  EXPECT_EQ(load_token(Environment::Production), std::nullopt);
}

TEST_F(TokenStoreTest, AVariableThatIsNotUnicodeCountsAsUnset) {
  store_.put(kProduction, "launcher-token", "from-store");
  store_.put(kLegacyProduction, "launcher-token", "legacy");
  // The byte ff makes the value invalid as text. In contrast to an empty value it is ignored, so
  // both the store and the earlier launcher's entry are read again.
  SetTokenFileVariable("/tmp/\xff");
  EXPECT_EQ(load_token(Environment::Production), "from-store");
  EXPECT_EQ(read_legacy_token(Environment::Production), "legacy");
}

TEST_F(TokenStoreTest, SavingAndDeletingActOnTheStoreWhileATokenFileIsInUse) {
  UseTokenFile("tok-file\n");
  // The new token goes to the store and the client, but load_token still answers from the file.
  ASSERT_TRUE(set_token(client_, Environment::Production, "signed-in").ok());
  EXPECT_EQ(store_.secret(kProduction, "launcher-token"), "signed-in");
  EXPECT_EQ(load_token(Environment::Production), "tok-file");

  // Signing out removes the store's entry and leaves the file alone, so load_token goes on
  // returning the file's token.
  ASSERT_TRUE(set_token(client_, Environment::Production, std::nullopt).ok());
  EXPECT_EQ(store_.secret(kProduction, "launcher-token"), std::nullopt);
  EXPECT_EQ(testing::read_text(folder_ / "token.txt"), "tok-file\n");
  EXPECT_EQ(load_token(Environment::Production), "tok-file");
}

TEST_F(TokenStoreTest, RefusesATokenLongerThanTheEntryHolds) {
  const std::string smile = "\xf0\x9f\x98\x80";  // two UTF-16 units
  std::string astral_fits;
  // 640 characters of two units each make 1280 units, exactly the limit. In UTF-8 they take 2560
  // bytes, so a count of bytes would refuse them, and a count of characters would let the 641st
  // through.
  for (int i = 0; i < 640; ++i) astral_fits += smile;
  struct Case {
    const char* name;
    std::string token;
    bool saved;
  };
  const Case cases[] = {
      {"1280 units", std::string(1280, 'a'), true},
      {"1281 units", std::string(1281, 'a'), false},
      {"640 astral characters", astral_fits, true},
      {"641 astral characters", astral_fits + smile, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts a known token in place first, so that a refused save can be seen to leave both the
    // client and the store as they were.
    ASSERT_TRUE(set_token(client_, Environment::Production, "previous").ok());
    Status saved = set_token(client_, Environment::Production, c.token);
    EXPECT_EQ(saved.ok(), c.saved);
    if (c.saved) {
      EXPECT_EQ(client_.token(), c.token);
      EXPECT_EQ(load_token(Environment::Production), c.token);
    } else {
      EXPECT_EQ(saved.error().message(), kSaveContext);
      EXPECT_EQ(client_.token(), "previous");
      EXPECT_EQ(load_token(Environment::Production), "previous");
    }
  }
}

TEST_F(TokenStoreTest, AFailedSaveKeepsTheEarlierTokenAndSigningOutNeverFails) {
  ASSERT_TRUE(set_token(client_, Environment::Production, "earlier").ok());
  // The client may take the new token only after the store has accepted it; otherwise the two
  // would disagree after this failure.
  store_.set_unavailable(true);
  Status saved = set_token(client_, Environment::Production, "new");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), kSaveContext);
  ASSERT_NE(saved.error().cause(), nullptr);
  EXPECT_EQ(saved.error().chain(),
            std::string(kSaveContext) + ": the credential store is not available");
  EXPECT_EQ(client_.token(), "earlier");

  // Signing out clears the client and reports success even though the store cannot delete its
  // entry.
  EXPECT_TRUE(set_token(client_, Environment::Production, std::nullopt).ok());
  EXPECT_EQ(client_.token(), std::nullopt);
  store_.set_unavailable(false);
  // The delete failed, so the next start would read the old token again.
  EXPECT_EQ(load_token(Environment::Production), "earlier");

  // The second call finds no entry to delete, and that counts as success too.
  ASSERT_TRUE(set_token(client_, Environment::Production, std::nullopt).ok());
  EXPECT_TRUE(set_token(client_, Environment::Production, std::nullopt).ok());
}

TEST_F(TokenStoreTest, ReadsTheEarlierLaunchersEntryOfTheRunningEnvironment) {
  store_.put(kLegacyProduction, "launcher-token", "legacy-p");
  EXPECT_EQ(read_legacy_token(Environment::Production), "legacy-p");
  EXPECT_EQ(read_legacy_token(Environment::Staging), std::nullopt);
  store_.put(kLegacyStaging, "launcher-token", "legacy-s");
  EXPECT_EQ(read_legacy_token(Environment::Staging), "legacy-s");

  // An empty secret means no token here, whereas load_token returns it as an empty one. The next
  // value, c0 af, is an overlong encoding and so not valid UTF-8.
  store_.put(kLegacyProduction, "launcher-token", "");
  EXPECT_EQ(read_legacy_token(Environment::Production), std::nullopt);
  store_.put(kLegacyProduction, "launcher-token", "\xc0\xaf");
  EXPECT_EQ(read_legacy_token(Environment::Production), std::nullopt);

  // A good entry is put back first, so the missing result below is due to the variable: once it is
  // set, even to nothing, the earlier launcher's entry is not read.
  store_.put(kLegacyProduction, "launcher-token", "legacy-p");
  SetTokenFileVariable("");
  EXPECT_EQ(read_legacy_token(Environment::Production), std::nullopt);
}

}  // namespace
}  // namespace hd
