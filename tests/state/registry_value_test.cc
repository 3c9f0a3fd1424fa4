/*
 * Checks how registry values become text, using three registries: a fake holding raw bytes in
 * memory, a scripted one that decides which sizes it reports, and the real file-backed one pointed
 * at a temporary folder. Each test installs its registry with a ScopedRegistry before opening a
 * key, because the readers take no registry argument. Reading then goes one of two ways:
 * query_registry_value on an open key reports errors, while read_registry_string trims the text
 * and turns problems into an absent value. The counts of queries and open keys show how the
 * readers got their answer, not only what it was.
 */
#include "state/registry_value.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_environment.h"
#include "support/fake_registry.h"
#include "support/temp_dir.h"

namespace hd {
namespace {

using testing::FakeEnvironmentVariables;
using testing::FakeRegistry;
using testing::FakeRegistryValue;
using testing::registry_sz_bytes;
using testing::TempDir;
using testing::write_text;

const std::string kKey = "Software\\Quillfen Marrowby Works\\QMW Launcher";

// Writes the low byte first whatever the host's byte order, and adds no NUL: u"ab" gives the four
// bytes 61 00 62 00. Cases that need a terminator must put it in the units themselves.
std::string utf16le(std::u16string_view units) {
  std::string bytes;
  for (char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Holds one fake registry, installed for the whole test. registry_ must stay declared before use_,
// which is built from it and is destroyed first.
class RegistryValueTest : public ::testing::Test {
 protected:
  // The data goes in as raw bytes with the type beside it, so a test can store a missing NUL, an
  // odd length or a mismatched type. The table tests reuse one name and rely on a second call
  // replacing the value.
  void SetValue(const std::string& name, std::uint32_t type, std::string data) {
    registry_.set_value(kKey, name, FakeRegistryValue{type, std::move(data)});
  }
  // The key is opened afresh for each call and released on return. A key that fails to open has
  // its own message, so it can't be mistaken for a "registry error" from the query.
  Result<std::string> Query(const std::string& name) {
    std::optional<OpenRegistryKey> key = OpenRegistryKey::open(kKey);
    if (!key) return Error("key did not open");
    return query_registry_value(*key, name);
  }

  FakeRegistry registry_;
  ScopedRegistry use_{registry_};
};

TEST_F(RegistryValueTest, DecodesStringTypes) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::string data;
    std::string text;
  };
  // The explicit lengths keep NULs that a plain literal would lose. In "a\0b\0" the last NUL is a
  // terminator and goes, but the inner one stays, giving 3 characters; as multi sz the inner one
  // becomes a line feed. The lone D800 turns into U+FFFD, bytes EF BF BD, and that literal is
  // split because the following b would otherwise be read as another hex digit.
  const Case cases[] = {
      {"sz with its NUL", kRegSz, registry_sz_bytes("C:\\Games"), "C:\\Games"},
      {"sz without NUL", kRegSz, utf16le(u"abc"), "abc"},
      {"several trailing NULs", kRegSz, utf16le(std::u16string(u"ab\0\0\0", 5)), "ab"},
      {"inner NUL kept in sz", kRegSz, utf16le(std::u16string(u"a\0b\0", 4)),
       std::string("a\0b", 3)},
      {"expand sz not expanded", kRegExpandSz, registry_sz_bytes("%USERPROFILE%\\x"),
       "%USERPROFILE%\\x"},
      {"multi sz joined by line feeds", kRegMultiSz, utf16le(std::u16string(u"a\0b\0\0", 5)),
       "a\nb"},
      {"odd last byte ignored", kRegSz, utf16le(u"ok") + "x", "ok"},
      {"non-ASCII and a surrogate pair", kRegSz, registry_sz_bytes("Café 🎮"), "Café 🎮"},
      {"unpaired surrogate", kRegSz, utf16le(std::u16string{u'a', char16_t(0xD800), u'b'}),
       "a\xEF\xBF\xBD"
       "b"},
      {"empty", kRegSz, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetValue("V", c.type, c.data);
    Result<std::string> text = Query("V");
    ASSERT_TRUE(text.ok()) << text.error().chain();
    EXPECT_EQ(*text, c.text);
  }
}

TEST_F(RegistryValueTest, RefusesOtherTypesAndAnswerCodes) {
  struct Case {
    const char* name;
    std::uint32_t type;
    const char* message;
  };
  const Case cases[] = {
      {"dword", kRegDword, "registry error 222"}, {"binary", kRegBinary, "registry error 222"},
      {"none", kRegNone, "registry error 222"},   {"qword", kRegQword, "registry error 222"},
      {"unknown type", 12, "registry error 222"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes are good UTF-16 text, so the type alone can cause the refusal.
    SetValue("V", c.type, utf16le(u"12"));
    Result<std::string> text = Query("V");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message(), c.message);
  }
  // The registry's own answer code is passed on in the message, here 2 for a missing value and 5
  // for denied access, while a refused type gives 222.
  EXPECT_EQ(Query("Missing").error().message(), "registry error 2");
  registry_.fail_value(kKey, "Locked", kErrorAccessDenied);
  EXPECT_EQ(Query("Locked").error().message(), "registry error 5");
}

TEST_F(RegistryValueTest, LongValueTakesOneMoreQuery) {
  std::string long_text(1500, 'x');  // 3002 bytes as UTF-16 with its NUL
  SetValue("Long", kRegSz, registry_sz_bytes(long_text));
  Result<std::string> text = Query("Long");
  ASSERT_TRUE(text.ok()) << text.error().chain();
  EXPECT_EQ(*text, long_text);
  // The first query offers 2048 bytes, too few for 3002; the second uses the size reported by the
  // first and fits.
  EXPECT_EQ(registry_.queries(), 2);

  // Exactly 2048 bytes still fit the first buffer, so the running count rises by one, from 2 to 3.
  // Each pair of 'a' bytes forms the unit 0x6161, an ordinary character, so the value decodes
  // without a NUL.
  SetValue("Edge", kRegSz, std::string(2048, 'a'));
  ASSERT_TRUE(Query("Edge").ok());
  EXPECT_EQ(registry_.queries(), 3);
}

// Answers "more data" with whatever size a test scripts, then the value.
class ScriptedRegistry : public Registry {
 public:
  // Gets the call number, counted from 1, and the size just offered, and returns the size to
  // report. It must be set whenever more_data_answers is above zero, since calling an empty
  // std::function throws.
  std::function<std::uint32_t(int call, std::uint32_t offered)> more_data_size;
  // How many of the first queries answer "more data" before the value is given.
  int more_data_answers = 0;
  std::string value = registry_sz_bytes("done");
  // The buffer size of each query in order, which is what the growth tests compare.
  std::vector<std::uint32_t> offered;

  // Any path opens, with the same handle each time, so these tests depend on the query loop alone.
  std::int32_t open_key(const char16_t*, RegistryKey* key) override {
    *key = 7;
    return kErrorSuccess;
  }
  std::int32_t query_value(RegistryKey, const char16_t*, std::uint32_t* type, std::uint8_t* data,
                           std::uint32_t* size_bytes) override {
    // Recorded before anything is written to size_bytes, which carries the offered size in and the
    // reported size out.
    offered.push_back(*size_bytes);
    *type = kRegSz;
    int call = static_cast<int>(offered.size());
    if (call <= more_data_answers) {
      *size_bytes = more_data_size(call, *size_bytes);
      return kErrorMoreData;
    }
    // The default value takes 10 bytes with its NUL, well within the 2048 offered first.
    std::copy(value.begin(), value.end(), data);
    *size_bytes = static_cast<std::uint32_t>(value.size());
    return kErrorSuccess;
  }
  std::int32_t close_key(RegistryKey) override { return kErrorSuccess; }
};

TEST(RegistryGrowth, FollowsEveryMoreDataAnswer) {
  ScriptedRegistry scripted;
  scripted.more_data_answers = 3;
  // Calls 1, 2 and 3 report 3048, 4048 and 5048, and each must be the very size offered next.
  scripted.more_data_size = [](int call, std::uint32_t) { return 2048u + 1000u * call; };
  ScopedRegistry use(scripted);
  std::optional<OpenRegistryKey> key = OpenRegistryKey::open("K");
  ASSERT_TRUE(key);
  Result<std::string> text = query_registry_value(*key, "V");
  ASSERT_TRUE(text.ok()) << text.error().chain();
  EXPECT_EQ(*text, "done");
  EXPECT_EQ(scripted.offered, (std::vector<std::uint32_t>{2048, 3048, 4048, 5048}));
}

TEST(RegistryGrowth, SizeThatDoesNotGrowStillMakesProgress) {
  ScriptedRegistry scripted;
  scripted.more_data_answers = 2;
  // Reporting the offered size back would keep a reader that simply obeys it at 2048 bytes. The
  // reader doubles instead: 2048, 4096, 8192.
  scripted.more_data_size = [](int, std::uint32_t offered) { return offered; };
  ScopedRegistry use(scripted);
  std::optional<OpenRegistryKey> key = OpenRegistryKey::open("K");
  ASSERT_TRUE(key);
  Result<std::string> text = query_registry_value(*key, "V");
  ASSERT_TRUE(text.ok()) << text.error().chain();
  EXPECT_EQ(scripted.offered, (std::vector<std::uint32_t>{2048, 4096, 8192}));
}

TEST_F(RegistryValueTest, ReadStringTrimsAndTreatsProblemsAsAbsent) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::string data;
    std::optional<std::string> result;
  };
  // Trimming takes spaces, tabs, carriage returns and line feeds from both ends only. Text that is
  // empty afterwards counts as absent, so "   " and "" give the same result as a value of the
  // wrong type.
  const Case cases[] = {
      {"trimmed", kRegSz, registry_sz_bytes("  D:\\Data "), "D:\\Data"},
      {"tabs and line feeds", kRegSz, registry_sz_bytes("\t/data\r\n"), "/data"},
      {"inner spaces kept", kRegSz, registry_sz_bytes(" My Games "), "My Games"},
      {"only spaces", kRegSz, registry_sz_bytes("   "), std::nullopt},
      {"empty", kRegSz, registry_sz_bytes(""), std::nullopt},
      {"a number type", kRegDword, std::string("\x05\0\0\0", 4), std::nullopt},
      {"multi sz", kRegMultiSz, utf16le(std::u16string(u"a\0b\0\0", 5)), "a\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetValue("DataDir", c.type, c.data);
    EXPECT_EQ(read_registry_string("DataDir"), c.result);
    // Checked in every round, so the key has to be closed after a refused value as well as after a
    // good one.
    EXPECT_EQ(registry_.open_keys(), 0);
  }
  EXPECT_EQ(read_registry_string("Missing"), std::nullopt);
  EXPECT_EQ(registry_.open_keys(), 0);
}

TEST(RegistryKeyMissing, ReadsAsAbsent) {
  FakeRegistry empty;
  ScopedRegistry use(empty);
  EXPECT_EQ(read_registry_string("DataDir"), std::nullopt);
  // With no key to open, the reader gives up before it asks for a value.
  EXPECT_EQ(empty.queries(), 0);
}

// The file-backed registry of Linux, reached through the same readers.
class FileRegistryTest : public ::testing::Test {
 protected:
  // Each part of the key path is a folder below hkcu, and each value is a file in the last one.
  std::filesystem::path KeyFolder() const {
    return dir_ / "config/hkcu/Software/Quillfen Marrowby Works/QMW Launcher";
  }

  // The order of these members matters: variables_ reads dir_ while it is built, and
  // use_variables_ needs variables_.
  TempDir dir_;
  FakeEnvironmentVariables variables_{{{"XDG_CONFIG_HOME", (dir_ / "config").string()}}};
  ScopedEnvironmentVariables use_variables_{variables_};
  ScopedRegistry use_real_{real_registry()};
};

TEST_F(FileRegistryTest, ReadsValueFilesAsText) {
  write_text(KeyFolder() / "DataDir", "  /srv/launcher data\n");
  // The two bytes of é are valid UTF-8 and pass unchanged; the lone FF is not and comes back as
  // U+FFFD.
  write_text(KeyFolder() / "LibraryDir", "/srv/caf\xc3\xa9 \xff games");
  // As UTF-16 with its NUL this takes 10002 bytes, so the real registry also has to go through the
  // "more data" answer.
  std::string long_text(5000, 'y');
  write_text(KeyFolder() / "Long", long_text);
  EXPECT_EQ(read_registry_string("DataDir"), "/srv/launcher data");
  EXPECT_EQ(read_registry_string("LibraryDir"), "/srv/caf\xc3\xa9 \xef\xbf\xbd games");
  EXPECT_EQ(read_registry_string("Long"), long_text);
  EXPECT_EQ(read_registry_string("Missing"), std::nullopt);
}

TEST_F(FileRegistryTest, PresentsRegSzBytes) {
  write_text(KeyFolder() / "V", "ab");
  std::optional<OpenRegistryKey> key =
      OpenRegistryKey::open("Software\\Quillfen Marrowby Works\\QMW Launcher");
  ASSERT_TRUE(key);
  std::uint32_t type = 0;
  std::uint8_t buffer[16] = {};
  // Two characters and a NUL need 6 bytes. Offering 2 must fail, yet still report the needed size
  // and the type.
  std::uint32_t size = 2;
  EXPECT_EQ(real_registry().query_value(key->handle(), u"V", &type, buffer, &size), kErrorMoreData);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, kRegSz);
  size = sizeof buffer;
  ASSERT_EQ(real_registry().query_value(key->handle(), u"V", &type, buffer, &size), kErrorSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), std::string("a\0b\0\0\0", 6));
}

TEST_F(FileRegistryTest, MissingKeysAndNamesThatLeaveTheKey) {
  EXPECT_FALSE(OpenRegistryKey::open("Software\\Nobody"));
  write_text(dir_ / "config/hkcu/Software/secret", "x");
  write_text(KeyFolder() / "V", "x");
  // The dotted path climbs to hkcu and comes down again to Software, a folder that exists, so it
  // is the ".." parts that make the open fail.
  EXPECT_FALSE(OpenRegistryKey::open("Software\\Quillfen Marrowby Works\\..\\..\\Software"));
  EXPECT_EQ(read_registry_string("../V"), std::nullopt);
  EXPECT_EQ(read_registry_string(".."), std::nullopt);
}

TEST_F(FileRegistryTest, FallsBackToHomeConfig) {
  // The registry was installed before this change, so the test also shows that the variables are
  // looked up at the time of reading. With XDG_CONFIG_HOME gone, the folder is .config under HOME;
  // with both gone, values read as absent.
  variables_.unset("XDG_CONFIG_HOME");
  variables_.set("HOME", (dir_ / "home").string());
  write_text(dir_ / "home/.config/hkcu/Software/Quillfen Marrowby Works/QMW Launcher/DataDir",
             "/from/home");
  EXPECT_EQ(read_registry_string("DataDir"), "/from/home");
  variables_.unset("HOME");
  EXPECT_EQ(read_registry_string("DataDir"), std::nullopt);
}

}  // namespace
}  // namespace hd
