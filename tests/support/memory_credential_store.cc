/*
 * Keeps secrets and labels in a map keyed by service and user, standing in for a real credential
 * store. The interface's read, write and remove fail while the unavailable flag is set; the extra
 * methods for tests ignore it, so entries can be prepared and inspected during a simulated outage.
 * One mutex guards map and flag for the length of each method.
 */
#include "support/memory_credential_store.h"

namespace hd::testing {
namespace {

Error unavailable_error() { return Error("the credential store is not available"); }

}  // namespace

Result<std::optional<std::string>> MemoryCredentialStore::read(const CredentialKey& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unavailable_) return unavailable_error();
  auto found = entries_.find({key.service, key.user});
  // A missing entry is a success without a value, so callers can tell it from an unavailable
  // store.
  if (found == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second.secret);
}

Status MemoryCredentialStore::write(const CredentialKey& key, std::string_view label,
                                    std::string_view secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unavailable_) return unavailable_error();
  // Replaces both label and secret of an existing entry.
  entries_[{key.service, key.user}] = Entry{std::string(label), std::string(secret)};
  return {};
}

Status MemoryCredentialStore::remove(const CredentialKey& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unavailable_) return unavailable_error();
  // Removing an entry that does not exist also succeeds.
  entries_.erase({key.service, key.user});
  return {};
}

void MemoryCredentialStore::put(const std::string& service, const std::string& user,
                                std::string secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The label becomes empty, even where an entry with a label existed.
  entries_[{service, user}] = Entry{"", std::move(secret)};
}

std::optional<std::string> MemoryCredentialStore::secret(const std::string& service,
                                                         const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find({service, user});
  if (found == entries_.end()) return std::nullopt;
  return found->second.secret;
}

std::optional<std::string> MemoryCredentialStore::label(const std::string& service,
                                                        const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find({service, user});
  if (found == entries_.end()) return std::nullopt;
  return found->second.label;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void MemoryCredentialStore::set_unavailable(bool unavailable) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Entries are kept, so passing false makes them readable again.
  unavailable_ = unavailable;
}

}  // namespace hd::testing
