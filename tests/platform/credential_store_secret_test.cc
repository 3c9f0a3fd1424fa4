/*
 * Exercises the Secret Service credential store, first directly and then through the functions
 * that save and load sign-in tokens. The first two tests need a keyring session: when started
 * outside one they hand over to run_in_keyring_session and return, so their bodies run only inside
 * it. The last test is the reverse and is skipped inside a session.
 */
#include <gtest/gtest.h>

#include "api/token_store.h"
#include "platform/credential_store.h"
#include "support/keyring_session.h"
#include "support/scoped_env.h"

namespace hd {
namespace {

TEST(SecretServiceStore, KeepsReplacesAndDeletesEntries) {
  if (!testing::inside_keyring_session()) return testing::run_in_keyring_session();
  CredentialStore& store = secret_service_store();
  // Both keys share their second part, so the checks on `other` show that the first part alone
  // keeps entries apart.
  CredentialKey key{"hearthdock test", "launcher-token"};
  CredentialKey other{"hearthdock test (staging)", "launcher-token"};

  Result<std::optional<std::string>> missing = store.read(key);
  // A missing entry is a successful read with no value; an error is kept for a store that could
  // not be asked.
  ASSERT_TRUE(missing.ok()) << missing.error().chain();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(store.write(key, "label", "first").ok());
  ASSERT_TRUE(store.write(other, "label", "other").ok());
  ASSERT_TRUE(store.write(key, "label", "second").ok());
  EXPECT_EQ(*store.read(key), "second");
  EXPECT_EQ(*store.read(other), "other");

  // Bytes come back as stored, even when they are not text.
  ASSERT_TRUE(store.write(key, "label", std::string("a\xff\0b", 4)).ok());
  // The length 4 is needed because the third byte is NUL: without it the string would end after
  // two bytes.
  EXPECT_EQ(*store.read(key), std::string("a\xff\0b", 4));
  ASSERT_TRUE(store.write(key, "label", "").ok());
  EXPECT_EQ(*store.read(key), "");

  ASSERT_TRUE(store.remove(key).ok());
  EXPECT_EQ(*store.read(key), std::nullopt);
  // Removing an entry that is already gone succeeds, so callers need not check first.
  EXPECT_TRUE(store.remove(key).ok());
  EXPECT_EQ(*store.read(other), "other");
}

TEST(SecretServiceStore, CarriesTheSignInBetweenRuns) {
  if (!testing::inside_keyring_session()) return testing::run_in_keyring_session();
  testing::ScopedEnv no_token_file("QMW_TOKEN_FILE", std::nullopt);
  ApiClient client("http://127.0.0.1:1", std::nullopt);

  ASSERT_TRUE(set_token(client, Environment::Production, "tok-production").ok());
  ASSERT_TRUE(set_token(client, Environment::Staging, "tok-staging").ok());
  EXPECT_EQ(load_token(Environment::Production), "tok-production");
  EXPECT_EQ(load_token(Environment::Staging), "tok-staging");
  // Reads the entry by its literal key, which pins the name that saved tokens lie under; a changed
  // name would no longer find earlier sign-ins.
  EXPECT_EQ(*secret_service_store().read({"QMW Launcher (staging)", "launcher-token"}),
            "tok-staging");

  // The older entry has a different name and belongs to production only, so the staging lookup
  // below finds nothing.
  ASSERT_TRUE(secret_service_store()
                  .write({"Thornvale Launcher", "launcher-token"}, "legacy", "legacy-token")
                  .ok());
  EXPECT_EQ(read_legacy_token(Environment::Production), "legacy-token");
  EXPECT_EQ(read_legacy_token(Environment::Staging), std::nullopt);

  // Setting no token deletes the saved one, and only for the environment named.
  ASSERT_TRUE(set_token(client, Environment::Production, std::nullopt).ok());
  EXPECT_EQ(load_token(Environment::Production), std::nullopt);
  EXPECT_EQ(load_token(Environment::Staging), "tok-staging");
}

// Outside any session the store is simply not there: reading reads as signed out and
// saving fails; nothing is written anywhere else.
TEST(SecretServiceStore, WithoutASessionBusReadsAsSignedOutAndRefusesToSave) {
  if (testing::inside_keyring_session()) GTEST_SKIP() << "only meaningful outside a session";
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  // DISPLAY goes too, since D-Bus libraries may use it to find or launch a session bus when the
  // address fails.
  testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  testing::ScopedEnv no_token_file("QMW_TOKEN_FILE", std::nullopt);
  EXPECT_EQ(load_token(Environment::Production), std::nullopt);
  Status saved = store_token(Environment::Production, "tok");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), "save the sign-in to Windows Credential Manager");
}

}  // namespace
}  // namespace hd
