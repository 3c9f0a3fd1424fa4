// A credential store in memory, for tests of everything above the Secret Service.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.h"

namespace hd::testing {

class MemoryCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const CredentialKey& key) override;
  Status write(const CredentialKey& key, std::string_view label, std::string_view secret) override;
  Status remove(const CredentialKey& key) override;

  // Leaves an entry as another program might have (any bytes).
  void put(const std::string& service, const std::string& user, std::string secret);
  std::optional<std::string> secret(const std::string& service, const std::string& user) const;
  std::optional<std::string> label(const std::string& service, const std::string& user) const;
  std::size_t size() const;
  // Every call fails from now on, as when the store is not available to this session.
  void set_unavailable(bool unavailable);

 private:
  struct Entry {
    std::string label;
    std::string secret;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
  bool unavailable_ = false;
};

}  // namespace hd::testing
