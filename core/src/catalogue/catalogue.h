// The game catalogue: the account's games as the server signs them, and the rules every
// game must meet to stay in it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.h"

namespace hd {

// How a game is started.
struct Build {
  std::vector<std::string> executables;      // relative to the install folder; first found runs
  std::optional<std::string> prerequisites;  // an installer run after an install
  // An argument in which "{dataDir}" stands for the game's data folder.
  std::optional<std::string> passDataDirArg;
  bool operator==(const Build&) const = default;
};

struct GameFolders {
  std::string data;         // the game's data folder, below LocalAppData
  std::string defaultGame;  // install folder inside the data folder the earlier launcher used
  std::vector<std::string> saves;  // folders inside the data folder that hold saves
  bool operator==(const GameFolders&) const = default;
};

struct ChannelInfo {
  std::string id;
  std::string label;
  std::string about;
  bool operator==(const ChannelInfo&) const = default;
};

// The signed-in account's rights on a game.
struct You {
  bool visible = false;
  bool install = false;  // may install and update
  bool tester = false;
  std::string grade;
  std::vector<std::string> channels;  // channel ids the account may use
  bool operator==(const You&) const = default;
};

struct Contract {
  std::string formatPrefix;  // of the game's signed manifest formats
  std::string envPrefix;     // of the environment variables a started game gets
  bool operator==(const Contract&) const = default;
};

struct Game {
  std::string id;  // a to z, 0 to 9 and '-' once validated
  std::string state;
  std::int64_t sort = 0;
  std::string name;
  std::string studio;
  std::string tagline;
  std::string site;
  std::string siteStaging;
  std::map<std::string, nlohmann::json> links;  // `game_link` uses text values only
  std::vector<ChannelInfo> channels;
  Build build;
  GameFolders folders;
  Contract contract;
  std::string releasePublicKey;  // standard Base64 of an Ed25519 key; checks manifests
  nlohmann::json theme;          // the next three are the front end's, carried unchanged
  nlohmann::json art;
  nlohmann::json text;
  std::optional<nlohmann::json> legacy;  // set for a game the earlier launcher served
  You you;
  bool operator==(const Game&) const = default;
};

struct Catalogue {
  std::uint32_t v = 0;
  std::string env;      // "production" or "staging"
  std::int64_t at = 0;  // the server's time stamp, compared only with other catalogues
  std::optional<std::string> account;
  std::vector<Game> games;
  bool operator==(const Catalogue&) const = default;
};

// A folder name a game may use: 1 to 64 bytes of ASCII letters, digits, space, '.', '_'
// and '-', not beginning with '.'.
bool valid_folder_name(std::string_view name);

// A relative path a game may name: not empty, not beginning with '/', and holding no
// "..", '\\' or ':' anywhere.
bool is_safe_relative_path(std::string_view path);

// Whether a game may stay in the catalogue: its id, folder names, program paths and data
// folder argument follow the rules above. A game that fails is dropped, never reported.
bool validate_game(const Game& game);

template <>
struct RecordTraits<Build> {
  static constexpr const char* name = "Build";
  static constexpr auto fields = std::tuple{field("executables", &Build::executables),
                                            field("prerequisites", &Build::prerequisites),
                                            field("passDataDirArg", &Build::passDataDirArg)};
};

template <>
struct RecordTraits<GameFolders> {
  static constexpr const char* name = "GameFolders";
  static constexpr auto fields =
      std::tuple{field("data", &GameFolders::data), field("defaultGame", &GameFolders::defaultGame),
                 field("saves", &GameFolders::saves, Presence::Default)};
  static constexpr std::size_t min_positions = 2;
};

template <>
struct RecordTraits<ChannelInfo> {
  static constexpr const char* name = "ChannelInfo";
  static constexpr auto fields =
      std::tuple{field("id", &ChannelInfo::id), field("label", &ChannelInfo::label),
                 field("about", &ChannelInfo::about, Presence::Default)};
  static constexpr std::size_t min_positions = 2;
};

template <>
struct RecordTraits<You> {
  static constexpr const char* name = "You";
  static constexpr auto fields =
      std::tuple{field("visible", &You::visible), field("install", &You::install),
                 field("tester", &You::tester, Presence::Default),
                 field("grade", &You::grade, Presence::Default),
                 field("channels", &You::channels, Presence::Default)};
  static constexpr std::size_t min_positions = 2;
};

template <>
struct RecordTraits<Contract> {
  static constexpr const char* name = "Contract";
  static constexpr auto fields = std::tuple{field("formatPrefix", &Contract::formatPrefix),
                                            field("envPrefix", &Contract::envPrefix)};
};

template <>
struct RecordTraits<Game> {
  static constexpr const char* name = "Game";
  static constexpr auto fields =
      std::tuple{field("id", &Game::id),
                 field("state", &Game::state),
                 field("sort", &Game::sort, Presence::Default),
                 field("name", &Game::name),
                 field("studio", &Game::studio, Presence::Default),
                 field("tagline", &Game::tagline, Presence::Default),
                 field("site", &Game::site),
                 field("siteStaging", &Game::siteStaging, Presence::Default),
                 field("links", &Game::links, Presence::Default),
                 field("channels", &Game::channels),
                 field("build", &Game::build),
                 field("folders", &Game::folders),
                 field("contract", &Game::contract),
                 field("releasePublicKey", &Game::releasePublicKey),
                 field("theme", &Game::theme, Presence::Default),
                 field("art", &Game::art, Presence::Default),
                 field("text", &Game::text, Presence::Default),
                 field("legacy", &Game::legacy),
                 field("you", &Game::you)};
};

template <>
struct RecordTraits<Catalogue> {
  static constexpr const char* name = "Catalogue";
  static constexpr auto fields = std::tuple{
      field("v", &Catalogue::v), field("env", &Catalogue::env), field("at", &Catalogue::at),
      field("account", &Catalogue::account), field("games", &Catalogue::games)};
};

}  // namespace hd
