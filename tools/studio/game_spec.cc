/*
 * Completes a game's description, finds its signing seed and renders its catalogue entry as JSON.
 * with_defaults fills the empty fields from the id, the name and the product's sites;
 * catalogue_game copies fields as they are, so it expects a completed spec. The public key it
 * shows comes from release_seed, the seed that also signs the game's manifests, unless the spec
 * overrides it.
 */
#include "studio/game_spec.h"

#include "encoding/base64.h"
#include "studio/test_keys.h"

namespace hd::studio {
namespace {

// Accepts ASCII letters, digits, space, '.', '_' and '-' only, so "Lantern Hollow" passes, while a
// name with '/' or an accented letter makes with_defaults fall back to the id.
bool usable_folder_name(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == ' ' || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string game_site(const std::string& site, const std::string& id) {
  return site + "/games/" + id;
}

}  // namespace

GameSpec with_defaults(GameSpec spec) {
  // Comes first because the data folder below is derived from the name. Only empty fields are
  // filled, so a second pass changes nothing.
  if (spec.name.empty()) spec.name = spec.id;
  if (spec.site.empty()) spec.site = game_site(product().environments.production.site, spec.id);
  if (spec.site_staging.empty()) {
    spec.site_staging = game_site(product().environments.staging.site, spec.id);
  }
  if (spec.channels.empty()) spec.channels.push_back({"live", "Live", ""});
  if (spec.folders.data.empty())
    spec.folders.data = usable_folder_name(spec.name) ? spec.name : spec.id;
  if (spec.folders.default_game.empty()) spec.folders.default_game = "Game";
  if (spec.format_prefix.empty()) spec.format_prefix = spec.id;
  if (spec.env_prefix.empty()) {
    // "lantern-hollow" becomes "LANTERN_HOLLOW"; digits and other characters are kept.
    for (char c : spec.id) {
      spec.env_prefix += c == '-'                 ? '_'
                         : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A')
                                                  : c;
    }
  }
  if (!spec.links.is_object()) spec.links = nlohmann::json::object();
  return spec;
}

Result<std::string> release_seed(const GameSpec& spec) {
  if (spec.release_key.empty()) return test_keys().release;
  ASSIGN_OR_RETURN(std::string seed, std::move(decode_base64_standard(spec.release_key))
                                         .with_context("the release key of " + spec.id));
  // Decoding accepts any length, so the seed's size is checked here, before it reaches the key
  // functions.
  if (seed.size() != 32) return Error("the release key of " + spec.id + " is not 32 bytes");
  return seed;
}

Result<nlohmann::ordered_json> catalogue_game(const GameSpec& spec, bool signed_in) {
  using ordered = nlohmann::ordered_json;
  std::string public_key;
  // An override is shown unchecked, and the release key is then not decoded at all.
  if (spec.release_public_key) {
    public_key = *spec.release_public_key;
  } else {
    ASSIGN_OR_RETURN(std::string seed, release_seed(spec));
    ASSIGN_OR_RETURN(public_key, public_key_text(seed));
  }

  ordered channels = ordered::array();
  for (const ChannelSpec& channel : spec.channels) {
    channels.push_back({{"id", channel.id}, {"label", channel.label}, {"about", channel.about}});
  }
  ordered you;
  if (signed_in) {
    you = write_value(spec.you);
  } else {
    // Starts from the YouSpec defaults and not from spec.you, so no tester flag, grade or channel
    // of the account shows up in the signed-out catalogue.
    YouSpec nobody;
    nobody.install = false;
    you = write_value(nobody);
  }

  // ordered_json keeps the order of insertion, so the order of these assignments is the order of
  // keys in the output.
  ordered game = ordered::object();
  game["id"] = spec.id;
  game["state"] = spec.state;
  game["sort"] = spec.sort;
  game["name"] = spec.name;
  game["studio"] = spec.studio;
  game["tagline"] = spec.tagline;
  game["site"] = spec.site;
  game["siteStaging"] = spec.site_staging;
  game["links"] = write_value(spec.links);
  game["channels"] = std::move(channels);
  game["build"] = {{"executables", spec.build.executables},
                   {"prerequisites", write_value(spec.build.prerequisites)},
                   {"passDataDirArg", write_value(spec.build.pass_data_dir_arg)}};
  game["folders"] = {{"data", spec.folders.data},
                     {"defaultGame", spec.folders.default_game},
                     {"saves", spec.folders.saves}};
  game["contract"] = {{"formatPrefix", spec.format_prefix}, {"envPrefix", spec.env_prefix}};
  game["releasePublicKey"] = public_key;
  game["theme"] = write_value(spec.theme);
  game["art"] = write_value(spec.art);
  game["text"] = write_value(spec.text);
  game["legacy"] = write_value(spec.legacy);
  game["you"] = std::move(you);
  return game;
}

}  // namespace hd::studio
