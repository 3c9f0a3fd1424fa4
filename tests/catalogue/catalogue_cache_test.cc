/*
 * Exercises the path of a signed game list from envelope to saved file: verifying checks format,
 * signature, payload, environment and version, accepting also compares the time stamp with the
 * saved list and writes the envelope, and loading verifies the saved file again. The helpers build
 * payload text and sign it with named test keys, so a case can break one thing and leave the rest
 * valid. The fixture points the data folder into a temporary directory, which keeps the saved file
 * private to a test.
 */
#include "catalogue/catalogue_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include "state/folders.h"
#include "support/fake_environment.h"
#include "support/fake_registry.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace hd {
namespace {

using testing::FakeEnvironmentVariables;
using testing::FakeRegistry;
using testing::FaultFileSystem;
using testing::FsOp;
using testing::read_text;
using testing::sealed;
using testing::TempDir;
using testing::write_text;

// Builds a game with its required members. The id goes in unescaped and may break the id rules, as
// "Bad" does below; such a game still reads as a record and is dropped later.
std::string GameJson(const std::string& id, std::int64_t sort = 0) {
  return R"({"id": ")" + id + R"(", "state": "live", "sort": )" + std::to_string(sort) +
         R"(, "name": "Game )" + id + R"(", "site": "http://g.test",
            "channels": [{"id": "stable", "label": "Stable"}],
            "build": {"executables": ["Game.exe"]},
            "folders": {"data": "Data", "defaultGame": "Game"},
            "contract": {"formatPrefix": "g", "envPrefix": "G"},
            "releasePublicKey": "MafKN1DfLMFTj3CnGLkWsy8ahnmSFsQKwfffbIblq5E=",
            "you": {"visible": true, "install": true}})";
}

// The version is passed as text and pasted in as a bare number. The games are complete JSON
// objects, so a caller can also pass a broken one.
std::string CatalogueJson(std::int64_t at, const std::vector<std::string>& games,
                          const std::string& env = "production", const std::string& v = "1") {
  std::string list;
  for (const std::string& game : games) list += (list.empty() ? "" : ",") + game;
  return R"({"v": )" + v + R"(, "env": ")" + env + R"(", "at": )" + std::to_string(at) +
         R"(, "account": "acct-1", "games": [)" + list + "]}";
}

// Signs with the production key whatever the payload says, which lets a test pair a good signature
// with wrong content.
Envelope Production(const std::string& payload) {
  return sealed(kCatalogueFormat, payload, "catalogue-production");
}

Envelope ProductionAt(std::int64_t at) { return Production(CatalogueJson(at, {GameJson("a")})); }

std::vector<std::string> Ids(const Catalogue& catalogue) {
  std::vector<std::string> ids;
  for (const Game& game : catalogue.games) ids.push_back(game.id);
  return ids;
}

// Member order matters: the variables need the path of dir_, and the two scoped members refer to
// the fakes declared above them, so they are set up last and destroyed first.
class CatalogueCacheTest : public ::testing::Test {
 protected:
  Path SavedPath(Environment environment = Environment::Production) const {
    return catalogue_cache_path(environment);
  }
  bool SavedExists() const { return std::filesystem::exists(SavedPath()); }

  TempDir dir_;
  FakeEnvironmentVariables variables_{{{"QMW_DATA_DIR", (dir_ / "data").string()}}};
  FakeRegistry registry_;
  ScopedEnvironmentVariables use_variables_{variables_};
  ScopedRegistry use_registry_{registry_};
};

TEST_F(CatalogueCacheTest, VerifyKeepsValidGamesInOrder) {
  // The games are ordered by sort and then by id: z has -1, and a, ab and b share 5 although b
  // came first in the payload. "Bad" would lead with -9 if it were kept, so its absence shows that
  // games with invalid ids are dropped without refusing the list.
  Result<Catalogue> catalogue = verify_catalogue(
      Environment::Production,
      Production(CatalogueJson(5, {GameJson("b", 5), GameJson("Bad", -9), GameJson("z", -1),
                                   GameJson("a", 5), GameJson("ab", 5), GameJson("bad_2", 0)})));
  ASSERT_TRUE(catalogue.ok()) << catalogue.error().chain();
  EXPECT_EQ(Ids(*catalogue), (std::vector<std::string>{"z", "a", "ab", "b"}));
  EXPECT_EQ(catalogue->at, 5);
  EXPECT_EQ(catalogue->account, "acct-1");
  EXPECT_FALSE(SavedExists()) << "verifying writes nothing";

  // Staging has its own key and its own name in the payload, and both must match. A list without
  // games is still valid.
  Result<Catalogue> staging = verify_catalogue(
      Environment::Staging,
      sealed(kCatalogueFormat, CatalogueJson(1, {}, "staging"), "catalogue-staging"));
  ASSERT_TRUE(staging.ok()) << staging.error().chain();
}

TEST_F(CatalogueCacheTest, VerifyRefusals) {
  struct Case {
    const char* name;
    Envelope envelope;
    std::vector<std::string> chain;  // every layer, outermost first
  };
  const std::string security = "the game list did not pass its security check";
  // Failures of format, signature or payload are wrapped in the security message, while a wrong
  // environment or version gives a single layer. The staging-key case names production in its
  // payload, so only the signature can fail. A game that lacks a required member refuses the whole
  // list, unlike a game with an invalid id. Environment and version share one message, which is
  // why version 2 reads "for production (v2), not production".
  const Case cases[] = {
      {"another format",
       sealed("qmw-catalog", CatalogueJson(1, {}), "catalogue-production"),
       {security, "expected a qmw-catalogue, got qmw-catalog"}},
      {"staging catalogue in production",
       sealed(kCatalogueFormat, CatalogueJson(1, {}, "production"), "catalogue-staging"),
       {security, "signature does not match"}},
      {"payload that is not JSON",
       Production("not json"),
       {security, "payload JSON",
        "parse error at line 1, column 2: syntax error while parsing value - invalid literal; "
        "last read: 'no'"}},
      {"payload without games",
       Production(R"({"v": 1, "env": "production", "at": 0})"),
       {security, "payload JSON", "missing field `games`"}},
      {"payload game read error refuses everything",
       Production(CatalogueJson(1, {GameJson("a"), R"({"id": "b"})"})),
       {security, "payload JSON", "missing field `state`"}},
      {"environment of the payload",
       Production(CatalogueJson(1, {}, "staging")),
       {"the game list is for staging (v1), not production"}},
      {"version 2",
       Production(CatalogueJson(1, {}, "production", "2")),
       {"the game list is for production (v2), not production"}},
      {"environment differing in case",
       Production(CatalogueJson(1, {}, "Production")),
       {"the game list is for Production (v1), not production"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Catalogue> catalogue = verify_catalogue(Environment::Production, c.envelope);
    ASSERT_FALSE(catalogue.ok());
    std::vector<std::string> layers;
    // Walks from the outermost error through its causes, so a missing or extra layer fails the
    // comparison as well as a wrong text.
    for (const Error* layer = &catalogue.error(); layer != nullptr; layer = layer->cause()) {
      layers.push_back(layer->message());
    }
    EXPECT_EQ(layers, c.chain);
  }
}

TEST_F(CatalogueCacheTest, TamperedOrBrokenSignatureIsASecurityFailure) {
  Envelope good = ProductionAt(1);
  std::vector<Envelope> broken(4, good);
  // Picks a replacement that is sure to differ from the character already there; otherwise the
  // envelope could stay valid by chance.
  broken[0].payload[10] = broken[0].payload[10] == 'x' ? 'y' : 'x';
  broken[1].sig[5] = broken[1].sig[5] == 'x' ? 'y' : 'x';
  // The last two breaks change lengths instead of characters: a shortened signature and a payload
  // with a padding sign added.
  broken[2].sig = broken[2].sig.substr(0, 84);
  broken[3].payload += "=";
  for (const Envelope& envelope : broken) {
    Result<Catalogue> catalogue = verify_catalogue(Environment::Production, envelope);
    ASSERT_FALSE(catalogue.ok());
    EXPECT_EQ(catalogue.error().message(), "the game list did not pass its security check");
  }
  // The key id is not covered by the signature and does not decide the outcome, so an emptied one
  // still verifies.
  Envelope any_kid = good;
  any_kid.kid = "";
  EXPECT_TRUE(verify_catalogue(Environment::Production, any_kid).ok());
}

TEST_F(CatalogueCacheTest, AcceptSavesTheEnvelopeAsSigned) {
  Envelope envelope = ProductionAt(1000);
  // The quotes in the key id show that the writer escapes strings.
  envelope.kid = "kid \"7\"";
  Result<Catalogue> accepted = accept_catalogue(Environment::Production, envelope);
  ASSERT_TRUE(accepted.ok()) << accepted.error().chain();
  // The file keeps the payload and signature exactly as received, because loading has to verify
  // them again. The layout is indented by two spaces and has no newline at the end.
  EXPECT_EQ(read_text(SavedPath()),
            "{\n  \"format\": \"qmw-catalogue\",\n  \"kid\": \"kid \\\"7\\\"\",\n"
            "  \"payload\": \"" +
                envelope.payload + "\",\n  \"sig\": \"" + envelope.sig + "\"\n}");
  std::optional<Catalogue> loaded = load_saved_catalogue(Environment::Production);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, *accepted);
  // A list saved for production is not offered for staging.
  EXPECT_FALSE(load_saved_catalogue(Environment::Staging).has_value());
}

TEST_F(CatalogueCacheTest, RefusesAnOlderCatalogueBeyondTheMargin) {
  ASSERT_TRUE(accept_catalogue(Environment::Production, ProductionAt(1000)).ok());
  std::string saved = read_text(SavedPath());

  // The margin is 300: a list at 699 is 301 behind the saved 1000 and is refused, while 700 below
  // is exactly 300 behind and passes.
  Result<Catalogue> too_old = accept_catalogue(Environment::Production, ProductionAt(699));
  ASSERT_FALSE(too_old.ok());
  EXPECT_EQ(too_old.error().chain(), "the saved game list is newer");
  EXPECT_EQ(read_text(SavedPath()), saved);

  Result<Catalogue> within = accept_catalogue(Environment::Production, ProductionAt(700));
  ASSERT_TRUE(within.ok()) << within.error().chain();
  // The older list has replaced the newer one, so later lists are measured against 700. The list
  // at -5 is then 705 behind and is refused.
  EXPECT_EQ(load_saved_catalogue(Environment::Production)->at, 700);
  EXPECT_FALSE(accept_catalogue(Environment::Production, ProductionAt(-5)).ok());
}

TEST_F(CatalogueCacheTest, TimeStampsAtTheEndsOfTheRange) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Nothing is saved yet, so there is no time stamp to compare with and even the largest value is
  // accepted.
  ASSERT_TRUE(accept_catalogue(Environment::Production, ProductionAt(kMax)).ok());
  // Adding the margin to a time stamp this large must not wrap around to refuse it.
  EXPECT_TRUE(accept_catalogue(Environment::Production, ProductionAt(kMax - 100)).ok());
  EXPECT_TRUE(accept_catalogue(Environment::Production, ProductionAt(kMax)).ok());
  // Comparing by difference would go wrong here, since kMax minus kMin does not fit in 64 bits.
  EXPECT_FALSE(accept_catalogue(Environment::Production, ProductionAt(kMin)).ok());
}

TEST_F(CatalogueCacheTest, SavedFileThatNoLongerChecksOutDoesNotBlock) {
  struct Case {
    const char* name;
    std::string saved;
  };
  // The payload names production, so only the key is wrong.
  Envelope staging_signed = sealed(kCatalogueFormat, CatalogueJson(5000, {}), "catalogue-staging");
  // Here the key is right and the payload names the other environment.
  Envelope other_environment = Production(CatalogueJson(5000, {}, "staging"));
  // The lists in the signed cases are stamped 5000, so they would block the list at 10 below if
  // they counted as saved. The oversized file is a valid envelope followed by 64 MiB of newlines,
  // so it is its size that rules it out.
  const Case cases[] = {
      {"garbage", "not an envelope"},
      {"empty", ""},
      {"signed with another key", write_envelope_json(staging_signed)},
      {"for the other environment", write_envelope_json(other_environment)},
      {"an envelope followed by text", write_envelope_json(ProductionAt(5000)) + "x"},
      {"larger than any game list",
       write_envelope_json(ProductionAt(5000)) + std::string(64 << 20, '\n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(SavedPath(), c.saved);
    EXPECT_FALSE(load_saved_catalogue(Environment::Production).has_value());
    // The list at 10 is accepted as if nothing were saved, and it overwrites the unusable file.
    ASSERT_TRUE(accept_catalogue(Environment::Production, ProductionAt(10)).ok());
    EXPECT_EQ(load_saved_catalogue(Environment::Production)->at, 10);
  }
  // A trailing newline is harmless, unlike the trailing "x" above.
  write_text(SavedPath(), write_envelope_json(ProductionAt(5000)) + "\n");
  EXPECT_EQ(load_saved_catalogue(Environment::Production)->at, 5000);
}

TEST_F(CatalogueCacheTest, FailuresLeaveTheFileAsItWas) {
  // The signature is good and the environment wrong, so the refusal comes after the signature
  // check and still before anything is written.
  Result<Catalogue> refused =
      accept_catalogue(Environment::Production, Production(CatalogueJson(1, {}, "staging")));
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(SavedExists());

  ASSERT_TRUE(accept_catalogue(Environment::Production, ProductionAt(1)).ok());
  std::string saved = read_text(SavedPath());
  FaultFileSystem faults;
  // Saving ends in a rename over the old file. When that step fails, the old content has to be
  // intact, which it would not be if the file were written in place.
  faults.fail_all(FsOp::Rename, ENOSPC);
  // Installed after the first save, which has to succeed, and declared after faults, which it
  // refers to.
  ScopedFileSystem use(faults);
  Result<Catalogue> unsaved = accept_catalogue(Environment::Production, ProductionAt(2));
  ASSERT_FALSE(unsaved.ok());
  EXPECT_EQ(unsaved.error().message(), "replace " + SavedPath().string());
  EXPECT_EQ(read_text(SavedPath()), saved);
}

}  // namespace
}  // namespace hd
