// What the local studio knows about one game: everything its catalogue entry shows, the
// key its build manifests are signed with, and the environments it is offered in.
//
// The JSON form (the studio's state file and the command line's --game-json) uses the
// catalogue's own keys, plus `releaseKey` and `environments`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.h"
#include "product/product.h"

namespace hd::studio {

struct ChannelSpec {
  std::string id;
  std::string label;
  std::string about;
};

struct BuildSpec {
  std::vector<std::string> executables;
  std::optional<std::string> prerequisites;
  std::optional<std::string> pass_data_dir_arg;
};

struct FolderSpec {
  std::string data;
  std::string default_game;
  std::vector<std::string> saves;
};

// The signed-in account's rights. A catalogue fetched without a sign-in shows every game
// as visible and not installable.
struct YouSpec {
  bool visible = true;
  bool install = true;
  bool tester = false;
  std::string grade;
  std::vector<std::string> channels;
};

struct GameSpec {
  std::string id;
  std::string name;
  std::string state = "available";
  std::int64_t sort = 0;
  std::string studio;
  std::string tagline;
  std::string site;  // empty: "{production site}/games/{id}"
  std::string site_staging;
  nlohmann::json links = nlohmann::json::object();
  std::vector<ChannelSpec> channels;  // empty: one channel "live"
  BuildSpec build;
  FolderSpec folders;         // empty names: `name` (or the id) and "Game"
  std::string format_prefix;  // empty: the id
  std::string env_prefix;     // empty: the id in upper case, '-' as '_'
  std::string release_key;    // standard Base64 of a 32-byte seed; empty: the test key
  // Shown in the catalogue in place of the key's own public half (a key that does not
  // match the signatures, for tests).
  std::optional<std::string> release_public_key;
  nlohmann::json theme;
  nlohmann::json art;
  nlohmann::json text;
  std::optional<nlohmann::json> legacy;
  YouSpec you;
  std::vector<Environment> environments = {Environment::Production, Environment::Staging};
};

// Fills the empty fields with the defaults named above.
GameSpec with_defaults(GameSpec spec);

// The raw seed of the game's release key.
Result<std::string> release_seed(const GameSpec& spec);

// The catalogue's `Game` object, keys in catalogue order. `signed_in` selects the
// account's rights (`you`) or the rights of nobody signed in.
Result<nlohmann::ordered_json> catalogue_game(const GameSpec& spec, bool signed_in);

}  // namespace hd::studio

namespace hd {

template <>
struct RecordTraits<studio::ChannelSpec> {
  static constexpr const char* name = "ChannelSpec";
  static constexpr auto fields =
      std::tuple{field("id", &studio::ChannelSpec::id), field("label", &studio::ChannelSpec::label),
                 field("about", &studio::ChannelSpec::about, Presence::Default)};
};

template <>
struct RecordTraits<studio::BuildSpec> {
  static constexpr const char* name = "BuildSpec";
  static constexpr auto fields =
      std::tuple{field("executables", &studio::BuildSpec::executables, Presence::Default),
                 field("prerequisites", &studio::BuildSpec::prerequisites),
                 field("passDataDirArg", &studio::BuildSpec::pass_data_dir_arg)};
};

template <>
struct RecordTraits<studio::FolderSpec> {
  static constexpr const char* name = "FolderSpec";
  static constexpr auto fields =
      std::tuple{field("data", &studio::FolderSpec::data, Presence::Default),
                 field("defaultGame", &studio::FolderSpec::default_game, Presence::Default),
                 field("saves", &studio::FolderSpec::saves, Presence::Default)};
};

template <>
struct RecordTraits<studio::YouSpec> {
  static constexpr const char* name = "YouSpec";
  static constexpr auto fields =
      std::tuple{field("visible", &studio::YouSpec::visible, Presence::Default),
                 field("install", &studio::YouSpec::install, Presence::Default),
                 field("tester", &studio::YouSpec::tester, Presence::Default),
                 field("grade", &studio::YouSpec::grade, Presence::Default),
                 field("channels", &studio::YouSpec::channels, Presence::Default)};
};

template <>
struct RecordTraits<studio::GameSpec> {
  using G = studio::GameSpec;
  static constexpr const char* name = "GameSpec";
  static constexpr auto fields =
      std::tuple{field("id", &G::id),
                 field("name", &G::name, Presence::Default),
                 field("state", &G::state, Presence::Default),
                 field("sort", &G::sort, Presence::Default),
                 field("studio", &G::studio, Presence::Default),
                 field("tagline", &G::tagline, Presence::Default),
                 field("site", &G::site, Presence::Default),
                 field("siteStaging", &G::site_staging, Presence::Default),
                 field("links", &G::links, Presence::Default),
                 field("channels", &G::channels, Presence::Default),
                 field("build", &G::build, Presence::Default),
                 field("folders", &G::folders, Presence::Default),
                 field("formatPrefix", &G::format_prefix, Presence::Default),
                 field("envPrefix", &G::env_prefix, Presence::Default),
                 field("releaseKey", &G::release_key, Presence::Default),
                 field("releasePublicKey", &G::release_public_key),
                 field("theme", &G::theme, Presence::Default),
                 field("art", &G::art, Presence::Default),
                 field("text", &G::text, Presence::Default),
                 field("legacy", &G::legacy),
                 field("you", &G::you, Presence::Default),
                 field("environments", &G::environments, Presence::Default)};
};

}  // namespace hd
