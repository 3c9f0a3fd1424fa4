// The operating system's store of secrets, reduced to what the token store needs: one
// secret per (service, user) pair. The real back end is the Secret Service (libsecret);
// tests install an in-memory store with `ScopedCredentialStore`.
//
// A store never keeps a secret in clear text outside itself: when the Secret Service is
// not available, reading and writing fail; nothing falls back to a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errors/result.h"

namespace hd {

struct CredentialKey {
  std::string service;
  std::string user;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The entry's secret (bytes as stored), none when there is no such entry, or an error
  // when the store cannot be used.
  virtual Result<std::optional<std::string>> read(const CredentialKey& key) = 0;
  // Creates the entry or replaces its secret. `label` is shown by keyring managers.
  virtual Status write(const CredentialKey& key, std::string_view label,
                       std::string_view secret) = 0;
  // Deletes the entry; a missing entry is not an error.
  virtual Status remove(const CredentialKey& key) = 0;
};

// The store in use: the Secret Service unless a test installed another.
CredentialStore& credential_store();
CredentialStore& secret_service_store();

// Installs `replacement` for the lifetime of the object (tests only; not thread-safe
// against concurrent core calls).
class ScopedCredentialStore {
 public:
  explicit ScopedCredentialStore(CredentialStore& replacement);
  ~ScopedCredentialStore();
  ScopedCredentialStore(const ScopedCredentialStore&) = delete;
  ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;

 private:
  CredentialStore* previous_;
};

}  // namespace hd
