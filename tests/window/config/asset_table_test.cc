/*
 * Checks how stored Brotli files become responses: a path is matched to a key, the file is
 * decompressed, and a page gets its nonces and its security policy. The first tests build small
 * tables through `TableFixture`, partly with damaged data, and compare path matching with the
 * front end's own JavaScript server. The later ones read the table embedded in the program and
 * check its files, script hash and policy against each other. The last works on policy text alone.
 */
#include "config/asset_table.h"

#include <brotli/encode.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/app_response.h"
#include "config/embedded_ui.h"
#include "config/security_policy.h"
#include "encoding/base64.h"
#include "files/sha256.h"
#include "support/temp_dir.h"

namespace hd::window {
namespace {

// Makes a stored file the way the table expects it. An encoder failure is recorded as a test
// failure but does not stop the caller.
std::string compress(std::string_view plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  // Goes in as the room available and comes back as the bytes written.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  // Cuts off the unused room. Left in place, those bytes would follow the end of the stream, and a
  // stream with something after it counts as damaged.
  out.resize(size);
  return out;
}

// A table of its own: keys with the files' own text as content.
class TableFixture : public ::testing::Test {
 protected:
  void Add(std::string key, std::string plain) { AddStored(key, compress(plain)); }
  // Stores the bytes without compressing them, so that a test can plant a damaged stream.
  void AddStored(std::string key, std::string stored) {
    keys_.push_back(std::move(key));
    stored_.push_back(std::move(stored));
  }
  // Rebuilds the file list on each call, so files added since the last one are in it. The script
  // hashes are not touched and may be set once, before or after adding files.
  const AssetTable& Table() {
    table_.files.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) table_.files.push_back({keys_[i], stored_[i]});
    return table_;
  }

  // The front end's test server's own look-up for the same keys and paths.
  std::vector<std::optional<std::string>> OracleLookUp(const std::vector<std::string>& paths) {
    testing::TempDir dir;
    // Keys and paths travel in a file, so their quotes, percent signs and non-ASCII bytes need no
    // shell quoting.
    std::FILE* input = std::fopen((dir / "input.json").c_str(), "w");
    std::string text = nlohmann::json{{"keys", keys_}, {"paths", paths}}.dump();
    std::fwrite(text.data(), 1, text.size(), input);
    std::fclose(input);
    // This text is put between double quotes on a shell command line, so it must hold no double
    // quote, dollar sign or backtick. With `-e` there is no script file, so the input path is
    // `process.argv[1]`.
    std::string script =
        "import { readFileSync } from 'node:fs';"
        "const { lookUp } = await import('file://" HEARTHDOCK_SOURCE_DIR
        "/ui/scripts/serve.mjs');"
        "const { keys, paths } = JSON.parse(readFileSync(process.argv[1], 'utf8'));"
        "const files = new Map(keys.map((k) => [k, true]));"
        "console.log(JSON.stringify(paths.map((p) => lookUp(files, p))));";
    std::string command = std::string(HEARTHDOCK_NODE) + " --input-type=module -e \"" + script +
                          "\" " + (dir / "input.json").string();
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // Also waits for the process to end. A failed import or look-up shows here as a non-zero
    // status.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    std::vector<std::optional<std::string>> keys;
    // Parsing without exceptions gives a discarded value for bad output, which is no array and is
    // reported below with what was printed.
    nlohmann::json parsed = nlohmann::json::parse(output, nullptr, false);
    if (!parsed.is_array()) {
      ADD_FAILURE() << "the oracle printed " << output;
      return keys;
    }
    for (const auto& key : parsed) {
      // A look-up that finds nothing reaches JSON as null, even when the script returned
      // undefined.
      keys.push_back(key.is_null() ? std::nullopt : std::optional(key.get<std::string>()));
    }
    return keys;
  }

  // Runs in step with `stored_`: the same index means the same file.
  std::vector<std::string> keys_;
  std::vector<std::string> stored_;
  AssetTable table_;
};

TEST_F(TableFixture, LooksPathsUpAsTheFrontEndsTestServerDoes) {
  Add("/index.html", "<p>page</p>");
  Add("/assets/index-abcd1234.js", "js");
  Add("/assets/index-abcd1234.css", "css");
  Add("/about.html", "about");
  Add("/guide/index.html", "guide");
  // The key holds the two UTF-8 bytes of an accented letter, which the escaped paths below must
  // decode to.
  Add("/caf\xc3\xa9.html", "accent");
  // Covers trailing slashes, names without their extension, folders, letter case, and escapes that
  // are valid, cut short, not hexadecimal or not UTF-8.
  const std::vector<std::string> paths = {
      "",
      "/",
      "/index.html",
      "/index.html/",
      "/assets/index-abcd1234.js",
      "/assets/index-abcd1234.js/",
      "/assets/index-abcd1234.css",
      "/about",
      "/about/",
      "/about.html",
      "/guide",
      "/guide/",
      "/guide/index",
      "/missing",
      "/assets/",
      "/assets",
      "//",
      "/a%2Fb",
      "/caf%C3%A9",
      "/caf%c3%a9.html",
      "/caf%E9",
      "/%ZZ",
      "/%",
      "/%4",
      "/index%2Ehtml",
      "/ASSETS/index-abcd1234.js",
      "/games/thornvale",
  };
  std::vector<std::optional<std::string>> expected = OracleLookUp(paths);
  // Stops before the loop indexes `expected`, which is empty when the script's output could not be
  // read.
  ASSERT_EQ(expected.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE("path \"" + paths[i] + "\"");
    std::optional<ServedFile> served = serve_path(Table(), paths[i]);
    // The table has an `/index.html` to fall back on, so each of these paths must give some file
    // on both sides.
    ASSERT_TRUE(expected[i].has_value());
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, *expected[i]);
  }
}

TEST_F(TableFixture, DamagedStreamsCountAsAbsent) {
  std::string script(20000, 'x');
  // Fills the text with a pattern that repeats after 26 letters: i = 0, 1, 2, 3, 4 gives a, h, o,
  // v, c, as 4 * 7 % 26 is 2.
  for (std::size_t i = 0; i < script.size(); ++i) script[i] = static_cast<char>('a' + i * 7 % 26);
  std::string good = compress(script);
  Add("/index.html", "page");
  AddStored("/assets/cut.js", good.substr(0, good.size() / 2));
  // A complete stream with bytes after its end is damaged too, even though all its text could be
  // read.
  AddStored("/assets/trailing.js", good + "extra");
  AddStored("/assets/garbage.js", "not brotli at all");
  Add("/assets/whole.js", script);
  // A damaged file is passed over like a missing one, so its path gets the page; the intact script
  // is served under its own key.
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/assets/cut.js", "/index.html"},
      {"/assets/trailing.js", "/index.html"},
      {"/assets/garbage.js", "/index.html"},
      {"/assets/whole.js", "/assets/whole.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<ServedFile> served = serve_path(Table(), c.path);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, c.key);
  }
  EXPECT_EQ(Table().get("/assets/whole.js"), script);  // several 4 KiB pieces each way
  // Read by key there is no fallback: a damaged file and an unknown key both give nothing.
  EXPECT_FALSE(Table().get("/assets/cut.js").has_value());
  EXPECT_FALSE(Table().get("/nothing").has_value());
}

TEST_F(TableFixture, ADamagedPageLeavesNothingToServe) {
  // The page is also the fallback, so once it is damaged the root path has nothing to give, while
  // files with a key of their own are still served.
  AddStored("/index.html", "damaged");
  Add("/assets/a.js", "js");
  EXPECT_FALSE(serve_path(Table(), "/").has_value());
  EXPECT_TRUE(serve_path(Table(), "/assets/a.js").has_value());
}

// A page with inline scripts and a style carrying nonce placeholders: each placeholder
// becomes a number of its own, new for every request, and only that response's policy
// names them.
TEST_F(TableFixture, FillsEachNoncePlaceholderWithAFreshNumberAndNamesItInThePolicy) {
  const std::string page =
      "<script nonce=\"__HEARTHDOCK_SCRIPT_NONCE__\">a()</script>"
      "<style nonce=\"__HEARTHDOCK_STYLE_NONCE__\">p{}</style>"
      "<script nonce=\"__HEARTHDOCK_SCRIPT_NONCE__\">b()</script>";
  Add("/index.html", page);
  Add("/assets/a.js", "const s = '__HEARTHDOCK_SCRIPT_NONCE__';");
  table_.global_script_hashes = {"'sha256-bundle'"};
  // Groups 1 and 3 are the script numbers and group 2 the style number. The whole body must match,
  // so a placeholder left unfilled fails the test.
  const std::regex filled(
      "<script nonce=\"([0-9]+)\">a\\(\\)</script><style nonce=\"([0-9]+)\">p\\{\\}</style>"
      "<script nonce=\"([0-9]+)\">b\\(\\)</script>");
  const std::string policy = "default-src 'self'; style-src 'self' 'unsafe-inline'";
  std::set<std::string> seen;
  for (int request = 0; request < 2; ++request) {
    SCOPED_TRACE(request);
    auto answer = respond_to_app_request(Table(), policy, "/");
    ASSERT_TRUE(answer.ok() && answer->has_value());
    const AppResponse& response = **answer;
    EXPECT_EQ(response.content_type, "text/html");
    // The matches point into `response.body`, so they can be used only while this round's answer
    // lives.
    std::smatch numbers;
    ASSERT_TRUE(std::regex_match(response.body, numbers, filled)) << response.body;
    for (int i = 1; i <= 3; ++i) {
      // Decimal of a 64-bit number: it reads back as itself.
      EXPECT_EQ(std::to_string(std::stoull(numbers[i].str())), numbers[i].str());
      seen.insert(numbers[i].str());
    }
    ASSERT_TRUE(response.policy.has_value());
    // The style nonce is added to the existing `style-src`. A `script-src` is made at the end,
    // holding 'self', the script nonces in page order and then the bundle's hash.
    EXPECT_EQ(*response.policy, "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-" +
                                    numbers[2].str() + "'; script-src 'self' 'nonce-" +
                                    numbers[1].str() + "' 'nonce-" + numbers[3].str() +
                                    "' 'sha256-bundle'");
  }
  // Two requests with three placeholders each give six numbers; a repeat within a page or between
  // requests would leave fewer in the set.
  EXPECT_EQ(seen.size(), 6u) << "every placeholder of every response gets a number of its own";

  // A script is no page: its text stays and it has no policy.
  auto script = respond_to_app_request(Table(), policy, "/assets/a.js");
  ASSERT_TRUE(script.ok() && script->has_value());
  // The script holds the same placeholder text as the page, so only its content type keeps it from
  // being filled.
  EXPECT_EQ((*script)->body, "const s = '__HEARTHDOCK_SCRIPT_NONCE__';");
  EXPECT_FALSE((*script)->policy.has_value());
}

TEST_F(TableFixture, APageWithoutPlaceholdersKeepsItsPolicyAsConfigured) {
  Add("/index.html", "<p>page</p>");
  table_.global_script_hashes = {"'sha256-bundle'"};
  auto answer = respond_to_app_request(Table(), "default-src 'self'", "/missing");
  ASSERT_TRUE(answer.ok() && answer->has_value());
  EXPECT_EQ((*answer)->body, "<p>page</p>");
  // The path has no file and gets the page, with the page's policy. The script hash is added even
  // without nonces, but no `style-src` is made.
  EXPECT_EQ((*answer)->policy, "default-src 'self'; script-src 'self' 'sha256-bundle'");
}

TEST(ContentTypes, FollowTheExtension) {
  EXPECT_EQ(content_type_of("/index.html"), "text/html");
  EXPECT_EQ(content_type_of("/assets/index-a.js"), "text/javascript");
  EXPECT_EQ(content_type_of("/assets/index-a.css"), "text/css");
  // An extension without a type of its own gets the general binary type.
  EXPECT_EQ(content_type_of("/favicon.png"), "application/octet-stream");
}

// The expected text, written out so that a change to the embedded policy must be made here as
// well. It has no `script-src`; that is added when a page is sent.
constexpr std::string_view kPolicy =
    "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline' "
    "https://fonts.googleapis.com; font-src 'self' https://fonts.gstatic.com; connect-src ipc: "
    "http://ipc.localhost";

TEST(EmbeddedFrontEnd, CarriesThePolicyTextExactly) {
  EXPECT_EQ(embedded_security_policy(), kPolicy);
}

TEST(EmbeddedFrontEnd, HoldsOnePageOneScriptOneStyleSheet) {
  AssetTable table = embedded_asset_table();
  int pages = 0, scripts = 0, sheets = 0;
  for (const AssetEntry& entry : table.files) {
    SCOPED_TRACE(std::string(entry.key));
    EXPECT_TRUE(table.get(entry.key).has_value());
    // Stored bytes must be fewer than the decoded ones, so compression has to pay off for each
    // file.
    EXPECT_LT(entry.compressed.size(), table.get(entry.key)->size());
    std::string_view type = content_type_of(entry.key);
    // A comparison counts as 0 or 1 when added, so each file raises at most one of the three
    // counters.
    pages += type == "text/html";
    scripts += type == "text/javascript";
    sheets += type == "text/css";
  }
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(sheets, 1);
  std::optional<ServedFile> root = serve_path(table, "/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->key, "/index.html");
  // A path that is only a route inside the page gets the page itself.
  EXPECT_EQ(serve_path(table, "/games/anything")->key, "/index.html");
}

TEST(EmbeddedFrontEnd, ScriptHashIsTheDecodedBundlesDigest) {
  AssetTable table = embedded_asset_table();
  std::string bundle;
  for (const AssetEntry& entry : table.files) {
    // Keeps the last script found; the table holds just one.
    if (content_type_of(entry.key) == "text/javascript") bundle = *table.get(entry.key);
  }
  ASSERT_FALSE(bundle.empty());
  Sha256 hasher;
  // The digest covers the decoded text that is sent to the page, not the compressed bytes in the
  // table.
  hasher.update(bundle);
  Digest digest = hasher.finish();
  std::string expected = "'sha256-" +
                         encode_base64_standard(std::string_view(
                             reinterpret_cast<const char*>(digest.data()), digest.size())) +
                         "'";
  ASSERT_EQ(table.global_script_hashes.size(), 1u);
  EXPECT_EQ(table.global_script_hashes[0], expected);
  // Eight characters up to the dash with the opening quote, 44 for 32 bytes in padded base64, and
  // the closing quote: 8 + 44 + 1 = 53.
  EXPECT_EQ(expected.size(), 53u);
  EXPECT_EQ(table.script_hashes("/index.html"), std::vector<std::string>{expected});
  EXPECT_EQ(complete_policy(embedded_security_policy(), table.script_hashes("/index.html")),
            std::string(kPolicy) + "; script-src 'self' " + expected);
  // The shipped page holds no nonce placeholder: it is sent as built, under that policy.
  auto page = respond_to_app_request(table, embedded_security_policy(), "/");
  ASSERT_TRUE(page.ok() && page->has_value());
  EXPECT_EQ((*page)->body, *table.get("/index.html"));
  EXPECT_EQ((*page)->policy, std::string(kPolicy) + "; script-src 'self' " + expected);
}

TEST(PolicyCompletion, AddsScriptSourcesOnlyWhereMissing) {
  // An existing `script-src` keeps its place and its sources, and gets 'self' only if it lacks it,
  // then the hashes. Without one, the directive is added at the end, even when there are no
  // hashes.
  struct Case {
    const char* policy;
    std::vector<std::string> hashes;
    const char* completed;
  } cases[] = {
      {"default-src 'self'", {"'sha256-a'"}, "default-src 'self'; script-src 'self' 'sha256-a'"},
      {"default-src 'self'", {}, "default-src 'self'; script-src 'self'"},
      {"script-src 'self' x; img-src data:", {"'h'"}, "script-src 'self' x 'h'; img-src data:"},
      {"script-src x", {"'h'"}, "script-src x 'self' 'h'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(complete_policy(c.policy, c.hashes), c.completed);
  }
  // Style nonces join style-src, which is made when missing.
  PageNonces nonces{{"'nonce-1'"}, {"'nonce-2'"}};
  // The first nonce list is for scripts and the second for styles. Nonces come before hashes, and
  // a `style-src` made here starts with 'self'.
  EXPECT_EQ(complete_policy("default-src 'self'", {"'h'"}, nonces),
            "default-src 'self'; script-src 'self' 'nonce-1' 'h'; style-src 'self' 'nonce-2'");
  // The two directives differ when they already exist: `script-src y` gains 'self' before its
  // nonce, while `style-src x` gains the nonce alone.
  EXPECT_EQ(complete_policy("style-src x; script-src y", {}, nonces),
            "style-src x 'nonce-2'; script-src y 'self' 'nonce-1'");
}

}  // namespace
}  // namespace hd::window
