// Debian's `minisign`, run as an independent signer and checker of launcher updates.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hd::testing {

class MinisignCli {
 public:
  // A new key pair (no password) in `folder`; none when `minisign` is not installed.
  static std::optional<MinisignCli> create(const std::filesystem::path& folder);

  // The public key file's text.
  std::string public_key_file() const;
  // The `.minisig` text over `file`: prehashed (minisign's default), or the legacy form.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                   bool legacy = false) const;
  // `minisign -V` of `file` against the signature text and a public key file's text.
  bool verify(const std::filesystem::path& file, const std::string& minisig_text,
              const std::string& public_key_file_text) const;

 private:
  explicit MinisignCli(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace hd::testing
