/*
 * Parses the product description embedded in the program and answers lookups on it. product()
 * keeps one parsed copy for the life of the process, and product_link reads from that copy, while
 * environment_info and product_json_value work on the product they are given. The JSON functions
 * for Environment use the same lowercase names in both directions.
 */
#include "product/product.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

std::string_view hearthdock_embedded_product_json();

namespace hd {

std::string_view environment_name(Environment environment) {
  // Whatever is not Staging counts as production, so a new enumerator needs its own case here and
  // in environment_info.
  return environment == Environment::Staging ? "staging" : "production";
}

const EnvironmentInfo& environment_info(const Product& product, Environment environment) {
  return environment == Environment::Staging ? product.environments.staging
                                             : product.environments.production;
}

Status read_json(const JsonNode& node, Environment& out) {
  std::string text;
  // Both accepted forms are reduced to one name, so "staging" and {"staging": null} go through the
  // same check below.
  if (node.is_string()) {
    text = node.text();
  } else if (node.is_object() && node.members().size() == 1 && node.members()[0].second.is_null()) {
    text = node.members()[0].first;
  } else {
    return Error("invalid type: " + node.describe() + ", expected enum Environment");
  }
  // The match is exact, so "Staging" is refused; `out` keeps its old value on every error.
  if (text == "production") {
    out = Environment::Production;
  } else if (text == "staging") {
    out = Environment::Staging;
  } else {
    return Error("unknown variant `" + text + "`, expected `production` or `staging`");
  }
  return {};
}

nlohmann::ordered_json write_json(const Environment& environment) {
  return std::string(environment_name(environment));
}

Result<Product> parse_product(std::string_view text) {
  ASSIGN_OR_RETURN(Product parsed, read_json_text<Product>(text));
  // The field's type admits any JSON value, so the rule that links is an object is enforced here.
  if (!parsed.links.is_object()) {
    return Error("invalid type: " + std::string(parsed.links.type_name()) + ", expected a map");
  }
  return parsed;
}

const Product& product() {
  static const Product loaded = [] {
    Result<Product> parsed = parse_product(hearthdock_embedded_product_json());
    if (!parsed.ok()) {
      std::fprintf(stderr, "the embedded product.json is valid: %s\n",
                   parsed.error().chain().c_str());
      // product() returns a plain reference and has no way to hand an error to its callers.
      std::abort();
    }
    return std::move(parsed).value();
  }();
  return loaded;
}

std::string product_link(std::string_view key) {
  const nlohmann::json& links = product().links;
  auto found = links.find(std::string(key));
  if (found != links.end() && found->is_string()) return found->get<std::string>();
  return "/";
}

nlohmann::json product_json_value(const Product& value) {
  // nlohmann::json orders object members by their keys' bytes, which is the order the
  // front end receives.
  nlohmann::json out = nlohmann::json::parse(write_json_text(value, JsonStyle::Compact));
  return out;
}

}  // namespace hd
