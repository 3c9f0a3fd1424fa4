// The credential store over the Secret Service (GNOME Keyring, KWallet and others) through
// libsecret. Entries carry two attributes, "service" and "user"; secrets are stored as
// given, with the content type text/plain.
#include <libsecret/secret.h>

#include <atomic>

#include "platform/credential_store.h"

namespace hd {
namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = [] {
    // Zero-filling leaves a null name after the two attributes, which is how libsecret finds the
    // end of the list.
    SecretSchema made{};
    made.name = "org.freedesktop.Secret.Generic";
    // Match entries by their attributes alone, whoever wrote them.
    made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    made.attributes[0].name = "service";
    made.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    made.attributes[1].name = "user";
    made.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return made;
  }();
  return &schema;
}

// Takes ownership of `error` and frees it once its text is copied into the message. A null
// `error`, or one without text, gives "unknown failure", so a store call that returns false
// without an error still yields a message.
Error store_error(GError* error, const char* what) {
  std::string message =
      std::string(what) + ": " +
      (error != nullptr && error->message != nullptr ? error->message : "unknown failure");
  if (error != nullptr) g_error_free(error);
  return Error(std::move(message));
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const CredentialKey& key) override {
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(token_schema(), nullptr, &error, "service",
                                           key.service.c_str(), "user", key.user.c_str(), nullptr);
    // The error is looked at before the value, because a null value alone means only that no entry
    // matched.
    if (error != nullptr) return store_error(error, "the Secret Service could not be read");
    if (value == nullptr) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied with its length before the value is released, so zero bytes inside the secret survive
    // and nothing points into freed memory.
    std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(secret));
  }

  Status write(const CredentialKey& key, std::string_view label, std::string_view secret) override {
    // The explicit length matters: a `string_view` need not end in a zero byte.
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::string label_text(label);
    GError* error = nullptr;
    gboolean stored = secret_password_store_binary_sync(
        token_schema(), SECRET_COLLECTION_DEFAULT, label_text.c_str(), value, nullptr, &error,
        "service", key.service.c_str(), "user", key.user.c_str(), nullptr);
    secret_value_unref(value);
    if (error != nullptr || !stored) {
      return store_error(error, "the Secret Service did not keep the secret");
    }
    return {};
  }

  Status remove(const CredentialKey& key) override {
    GError* error = nullptr;
    // The returned flag is ignored because it is also false when nothing matched; only a set
    // `error` counts as failure.
    secret_password_clear_sync(token_schema(), nullptr, &error, "service", key.service.c_str(),
                               "user", key.user.c_str(), nullptr);
    if (error != nullptr) return store_error(error, "the Secret Service could not delete");
    return {};
  }
};

// Null stands for the Secret Service, which `credential_store` falls back to when no replacement
// is installed.
std::atomic<CredentialStore*> current{nullptr};

}  // namespace

CredentialStore& secret_service_store() {
  static SecretServiceStore instance;
  return instance;
}

CredentialStore& credential_store() {
  CredentialStore* installed = current.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : secret_service_store();
}

ScopedCredentialStore::ScopedCredentialStore(CredentialStore& replacement)
    : previous_(current.exchange(&replacement)) {}

// Puts back what was there before, so nested replacements must end in the reverse order of their
// making.
ScopedCredentialStore::~ScopedCredentialStore() { current.store(previous_); }

}  // namespace hd
