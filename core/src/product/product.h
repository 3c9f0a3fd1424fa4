// The product description built into the programs: names, identifiers, folders, the two
// server environments, links, branding and the earlier launcher.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "errors/result.h"
#include "json/record.h"

namespace hd {

struct Ids {
  std::string installerAppId;
  std::string bundleIdentifier;
  std::string appUserModelId;
  std::string credentialService;
  std::optional<std::string> urlScheme;
  std::string registryKey;
};

struct Folders {
  std::string data;
  std::string launcherProgram;
  std::string library;
};

struct EnvironmentInfo {
  std::string site;
  std::string api;
  std::string cataloguePublicKey;
  std::string updateFeed;
  std::string credentialSuffix;
};

struct Environments {
  EnvironmentInfo production;
  EnvironmentInfo staging;
};

struct Legacy {
  std::string credentialService;
  std::string installerAppId;
  std::string game;
};

struct Product {
  std::string id;
  std::string name;
  std::string launcherName;
  std::string studio;
  std::string version;
  std::string publisher;
  std::string copyright;
  std::string envPrefix;
  Ids ids;
  Folders folders;
  std::string updaterPublicKey;
  Environments environments;
  nlohmann::json links;  // an object; values of any JSON type
  nlohmann::json branding;
  std::optional<Legacy> legacy;
};

enum class Environment { Production, Staging };

// "production" or "staging".
std::string_view environment_name(Environment environment);
const EnvironmentInfo& environment_info(const Product& product, Environment environment);
// Reads "production"/"staging", or an object with that one key and the value null.
Status read_json(const JsonNode& node, Environment& out);
nlohmann::ordered_json write_json(const Environment& environment);

// The process's one product description, parsed from the built-in text on first use
// (thread-safe, parsed once). A built-in text that does not parse stops the program.
const Product& product();

// Parses a product description text; `product()` runs this on the built-in text.
Result<Product> parse_product(std::string_view text);

// The member `key` of `links` when it is a string, otherwise "/".
std::string product_link(std::string_view key);

// The product as the front end receives it: every object's keys in byte order.
nlohmann::json product_json_value(const Product& product);

template <>
struct RecordTraits<Ids> {
  static constexpr const char* name = "Ids";
  static constexpr auto fields = std::tuple{field("installerAppId", &Ids::installerAppId),
                                            field("bundleIdentifier", &Ids::bundleIdentifier),
                                            field("appUserModelId", &Ids::appUserModelId),
                                            field("credentialService", &Ids::credentialService),
                                            field("urlScheme", &Ids::urlScheme),
                                            field("registryKey", &Ids::registryKey)};
};

template <>
struct RecordTraits<Folders> {
  static constexpr const char* name = "Folders";
  static constexpr auto fields =
      std::tuple{field("data", &Folders::data), field("launcherProgram", &Folders::launcherProgram),
                 field("library", &Folders::library)};
};

template <>
struct RecordTraits<EnvironmentInfo> {
  static constexpr const char* name = "EnvironmentInfo";
  static constexpr auto fields =
      std::tuple{field("site", &EnvironmentInfo::site), field("api", &EnvironmentInfo::api),
                 field("cataloguePublicKey", &EnvironmentInfo::cataloguePublicKey),
                 field("updateFeed", &EnvironmentInfo::updateFeed),
                 field("credentialSuffix", &EnvironmentInfo::credentialSuffix)};
};

template <>
struct RecordTraits<Environments> {
  static constexpr const char* name = "Environments";
  static constexpr auto fields = std::tuple{field("production", &Environments::production),
                                            field("staging", &Environments::staging)};
};

template <>
struct RecordTraits<Legacy> {
  static constexpr const char* name = "Legacy";
  static constexpr auto fields =
      std::tuple{field("credentialService", &Legacy::credentialService),
                 field("installerAppId", &Legacy::installerAppId), field("game", &Legacy::game)};
};

template <>
struct RecordTraits<Product> {
  static constexpr const char* name = "Product";
  static constexpr auto fields = std::tuple{field("id", &Product::id),
                                            field("name", &Product::name),
                                            field("launcherName", &Product::launcherName),
                                            field("studio", &Product::studio),
                                            field("version", &Product::version),
                                            field("publisher", &Product::publisher),
                                            field("copyright", &Product::copyright),
                                            field("envPrefix", &Product::envPrefix),
                                            field("ids", &Product::ids),
                                            field("folders", &Product::folders),
                                            field("updaterPublicKey", &Product::updaterPublicKey),
                                            field("environments", &Product::environments),
                                            field("links", &Product::links),
                                            field("branding", &Product::branding),
                                            field("legacy", &Product::legacy)};
};

}  // namespace hd
