// A parsed JSON text that keeps what the strict record readers must see: every object
// member in order (a key given twice stays twice), integers apart from other numbers,
// and nothing after the value but JSON whitespace.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/result.h"

namespace hd {

class JsonNode {
 public:
  enum class Type { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
  using Member = std::pair<std::string, JsonNode>;

  JsonNode() = default;
  static JsonNode boolean(bool value);
  static JsonNode integer(std::int64_t value);
  static JsonNode unsigned_integer(std::uint64_t value);
  // `text` is the number as written, kept for messages.
  static JsonNode floating(double value, std::string text);
  static JsonNode string(std::string value);
  static JsonNode array();
  static JsonNode object();

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_object() const { return type_ == Type::Object; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_string() const { return type_ == Type::String; }

  bool as_bool() const { return bool_; }
  std::int64_t as_integer() const { return integer_; }
  std::uint64_t as_unsigned() const { return unsigned_; }
  double as_float() const { return float_; }
  // The string's value, or a float's text as written.
  const std::string& text() const { return text_; }
  const std::vector<JsonNode>& items() const { return items_; }
  std::vector<JsonNode>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // A parsed free value as a node (objects in the value's own key order).
  static JsonNode from_json(const nlohmann::json& value);

  // The value as a free JSON value: members keep their last value and are ordered by
  // their keys' bytes.
  nlohmann::json to_json() const;
  // The unexpected-type phrase of messages: "string \"x\"", "integer `5`", "map" ...
  std::string describe() const;

 private:
  Type type_ = Type::Null;
  bool bool_ = false;
  std::int64_t integer_ = 0;
  std::uint64_t unsigned_ = 0;
  double float_ = 0;
  std::string text_;
  std::vector<JsonNode> items_;
  std::vector<Member> members_;
};

inline constexpr int kJsonNestingLimit = 128;

// Parses one JSON text. Refuses a byte order mark, anything but JSON whitespace after the
// value ("trailing characters"), a text with no value ("empty JSON text") or one that ends
// inside its value ("the JSON text ends early"), and nesting deeper than `kJsonNestingLimit`.
Result<JsonNode> parse_json(std::string_view text);

// The refusals of `parse_json`, for every reader that parses JSON text its own way, so
// that the same bytes are refused in the same words: a text that starts with a byte
// order mark, one nested too deep, and one the parser refused with `parser_message`
// (`blank`: no value began, the text is only whitespace).
bool starts_with_byte_order_mark(std::string_view first_bytes);
Error byte_order_mark_refusal();
Error nesting_refusal();
Error syntax_refusal(const std::string& parser_message, bool blank);
// An exception the parser threw (out of memory, say).
Error parser_exception_refusal(const std::exception& error);

// Free-value parse (a reply body, a free member): duplicates keep their last value.
Result<nlohmann::json> parse_json_value(std::string_view text);

// The node as a free value sees it, ready for the record readers: in every object a key
// given twice keeps only its last value, and members are ordered by their keys' bytes.
// Numbers keep their form (integer or float, as written).
JsonNode as_free_value(JsonNode node);

// Writers. Invalid UTF-8 in a string is replaced, never thrown over.
enum class JsonStyle { Compact, Pretty };
std::string dump_json(const nlohmann::json& value, JsonStyle style);
std::string dump_json(const nlohmann::ordered_json& value, JsonStyle style);

}  // namespace hd
