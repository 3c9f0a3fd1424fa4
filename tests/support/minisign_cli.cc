/*
 * Drives the minisign program through the shell and judges it by exit status, discarding its
 * output. Creating the object makes a key pair in a folder; signing and verifying then exchange
 * files with the program under fixed names there, so calls sharing a folder must not overlap.
 */
#include "support/minisign_cli.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace hd::testing {
namespace {

// Test paths hold no quote, so single quotes keep them one argument each.
std::string shell_word(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A program that cannot be found also gives a nonzero status, which lets create probe for minisign
// this way.
bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

std::optional<MinisignCli> MinisignCli::create(const std::filesystem::path& folder) {
  if (!run("minisign -v")) return std::nullopt;
  std::filesystem::create_directories(folder);
  // -W makes a key without a password, so no prompt can stall the test, and -f overwrites an
  // earlier pair.
  bool made = run("minisign -G -f -W -p " + shell_word(folder / "key.pub") + " -s " +
                  shell_word(folder / "key.sec"));
  EXPECT_TRUE(made) << "minisign -G";
  if (!made) return std::nullopt;
  return MinisignCli(folder);
}

std::string MinisignCli::public_key_file() const { return read_text(folder_ / "key.pub"); }

std::string MinisignCli::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                              bool legacy) const {
  std::filesystem::path signature = folder_ / "last.minisig";
  std::filesystem::remove(signature);
  // The trusted comment is quoted like a path, so it must not contain a single quote either.
  bool signed_ok = run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " +
                       shell_word(folder_ / "key.sec") + " -m " + shell_word(file) + " -x " +
                       shell_word(signature) + " -t " + shell_word(trusted_comment));
  EXPECT_TRUE(signed_ok) << "minisign -S";
  return signed_ok ? read_text(signature) : std::string();
}

// The key comes from the caller, not from the folder's own pair, so a foreign key can be tried.
// Unlike in sign, a failed command is just a false result and not a test failure.
bool MinisignCli::verify(const std::filesystem::path& file, const std::string& minisig_text,
                         const std::string& public_key_file_text) const {
  write_text(folder_ / "check.minisig", minisig_text);
  write_text(folder_ / "check.pub", public_key_file_text);
  return run("minisign -V -p " + shell_word(folder_ / "check.pub") + " -x " +
             shell_word(folder_ / "check.minisig") + " -m " + shell_word(file));
}

}  // namespace hd::testing
