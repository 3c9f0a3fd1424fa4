/*
 * Parses JSON text into a tree of nodes and converts that tree to and from nlohmann's values. The
 * parser sends events to a builder, which fills the tree in place and keeps repeated keys; they
 * collapse only in the conversions to a free value. Refusals are worded by small shared functions,
 * so other readers can give the same ones. Writing goes through nlohmann's own dump.
 */
#include "json/json_node.h"

#include <cstdio>
#include <map>

namespace hd {

JsonNode JsonNode::boolean(bool value) {
  JsonNode node;
  node.type_ = Type::Bool;
  node.bool_ = value;
  return node;
}

JsonNode JsonNode::integer(std::int64_t value) {
  JsonNode node;
  node.type_ = Type::Integer;
  node.integer_ = value;
  return node;
}

JsonNode JsonNode::unsigned_integer(std::uint64_t value) {
  JsonNode node;
  node.type_ = Type::Unsigned;
  node.unsigned_ = value;
  return node;
}

// Both forms are kept because the double loses the spelling: 1.50 is still reported as 1.50.
JsonNode JsonNode::floating(double value, std::string text) {
  JsonNode node;
  node.type_ = Type::Float;
  node.float_ = value;
  node.text_ = std::move(text);
  return node;
}

JsonNode JsonNode::string(std::string value) {
  JsonNode node;
  node.type_ = Type::String;
  node.text_ = std::move(value);
  return node;
}

JsonNode JsonNode::array() {
  JsonNode node;
  node.type_ = Type::Array;
  return node;
}

JsonNode JsonNode::object() {
  JsonNode node;
  node.type_ = Type::Object;
  return node;
}

JsonNode JsonNode::from_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return JsonNode();
    case nlohmann::json::value_t::boolean:
      return boolean(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return integer(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return unsigned_integer(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      // The source spelling is gone by now, so the text is nlohmann's own rendering of the number.
      return floating(value.get<double>(), value.dump());
    case nlohmann::json::value_t::string:
      return string(value.get<std::string>());
    // Binary has no JSON form, so it becomes null, as a discarded value does.
    case nlohmann::json::value_t::binary:
      return JsonNode();
    case nlohmann::json::value_t::array: {
      JsonNode node = array();
      node.items_.reserve(value.size());
      for (const auto& item : value) node.items_.push_back(from_json(item));
      return node;
    }
    case nlohmann::json::value_t::object: {
      JsonNode node = object();
      node.members_.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        node.members_.emplace_back(it.key(), from_json(it.value()));
      }
      return node;
    }
  }
  return JsonNode();
}

nlohmann::json JsonNode::to_json() const {
  switch (type_) {
    case Type::Null:
      return nullptr;
    case Type::Bool:
      return bool_;
    case Type::Integer:
      return integer_;
    case Type::Unsigned:
      return unsigned_;
    case Type::Float:
      return float_;
    case Type::String:
      return text_;
    case Type::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const JsonNode& item : items_) out.push_back(item.to_json());
      return out;
    }
    case Type::Object: {
      nlohmann::json out = nlohmann::json::object();
      // Assigning by key lets a later duplicate overwrite an earlier one: {"a":1,"b":2,"a":3}
      // gives a = 3 and b = 2.
      for (const auto& [key, value] : members_) out[key] = value.to_json();
      return out;
    }
  }
  return nullptr;
}

std::string JsonNode::describe() const {
  switch (type_) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return std::string("boolean `") + (bool_ ? "true" : "false") + "`";
    case Type::Integer:
      return "integer `" + std::to_string(integer_) + "`";
    case Type::Unsigned:
      return "integer `" + std::to_string(unsigned_) + "`";
    case Type::Float:
      return "floating point `" + text_ + "`";
    case Type::String:
      return "string \"" + text_ + "\"";
    case Type::Array:
      return "sequence";
    case Type::Object:
      return "map";
  }
  return "value";
}

namespace {

// Builds a JsonNode tree from nlohmann's SAX events.
class NodeBuilder {
 public:
  // In these handlers a result of true lets the parser go on, and false stops it at once.
  bool null() { return add(JsonNode()); }
  bool boolean(bool value) { return add(JsonNode::boolean(value)); }
  bool number_integer(std::int64_t value) { return add(JsonNode::integer(value)); }
  bool number_unsigned(std::uint64_t value) { return add(JsonNode::unsigned_integer(value)); }
  bool number_float(double value, const std::string& text) {
    return add(JsonNode::floating(value, text));
  }
  bool string(std::string& value) { return add(JsonNode::string(std::move(value))); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(JsonNode::object()); }
  // Appends the member with a null value, which the next value event fills through `slot`. Keys
  // are not looked up first, so a repeated key becomes a second member.
  bool key(std::string& key) {
    stack_.back()->members().emplace_back(std::move(key), JsonNode());
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonNode::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    message_ = error.what();
    return false;
  }

  JsonNode& root() { return root_; }
  const std::string& message() const { return message_; }
  bool too_deep() const { return too_deep_; }

 private:
  // Finds where the next value belongs: the root when nothing is open, a new last item in an open
  // array, or the value of the member `key` just appended in an open object. For [1,{"a":2}], 1
  // and the object each get a new item, and 2 fills the member a.
  JsonNode* slot() {
    if (stack_.empty()) return &root_;
    JsonNode* top = stack_.back();
    if (top->is_array()) {
      top->items().emplace_back();
      return &top->items().back();
    }
    return &top->members().back().second;
  }
  bool add(JsonNode node) {
    *slot() = std::move(node);
    return true;
  }
  bool open(JsonNode node) {
    // The stack holds one entry per open array or object, so 128 may be open at once and the next
    // is refused. Plain values don't count.
    if (static_cast<int>(stack_.size()) >= kJsonNestingLimit) {
      too_deep_ = true;
      return false;
    }
    JsonNode* target = slot();
    *target = std::move(node);
    // The pointer stays good while it is on the stack: a vector grows only when its owner is on
    // top, and by then the children it held before are closed.
    stack_.push_back(target);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonNode root_;
  std::vector<JsonNode*> stack_;
  std::string message_;
  bool too_deep_ = false;
};

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string strip_exception_tag(const std::string& message) {
  if (!message.empty() && message[0] == '[') {
    std::size_t end = message.find("] ");
    if (end != std::string::npos) return message.substr(end + 2);
  }
  return message;
}

}  // namespace

bool starts_with_byte_order_mark(std::string_view first_bytes) {
  // A plain char may be signed, and 0xEF would then compare as a negative number; hence the casts.
  return first_bytes.size() >= 3 && static_cast<unsigned char>(first_bytes[0]) == 0xEF &&
         static_cast<unsigned char>(first_bytes[1]) == 0xBB &&
         static_cast<unsigned char>(first_bytes[2]) == 0xBF;
}

Error byte_order_mark_refusal() { return Error("expected value at line 1 column 1"); }

Error nesting_refusal() { return Error("recursion limit exceeded"); }

Error syntax_refusal(const std::string& parser_message, bool blank) {
  std::string message = strip_exception_tag(parser_message);
  std::size_t at = message.find(" at line ");
  std::size_t colon = message.find(':', at == std::string::npos ? 0 : at);
  std::string where = (at != std::string::npos && colon != std::string::npos)
                          ? message.substr(at, colon - at)
                          : std::string();
  // "unexpected end of input" holds the words of the trailing-text message too.
  if (message.find("unexpected end of input") != std::string::npos) {
    if (blank) return Error("empty JSON text");
    return Error("the JSON text ends early" + where);
  }
  // The strict parser's word for a value followed by more than whitespace.
  if (message.find("; expected end of input") != std::string::npos) {
    return Error("trailing characters" + where);
  }
  return Error(message);
}

Error parser_exception_refusal(const std::exception& error) {
  return Error(strip_exception_tag(error.what()));
}

Result<JsonNode> parse_json(std::string_view text) {
  // nlohmann skips a byte order mark silently, so it has to be caught before the parser runs.
  if (starts_with_byte_order_mark(text)) return byte_order_mark_refusal();
  NodeBuilder builder;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& error) {
    // Syntax errors arrive through the builder's `parse_error`; what is thrown on the way, such as
    // running out of memory, becomes an ordinary error here.
    return parser_exception_refusal(error);
  }
  // Tested before the general failure, because a parse that the builder stops itself leaves no
  // parser message to word a refusal from.
  if (builder.too_deep()) return nesting_refusal();
  if (!parsed) {
    return syntax_refusal(builder.message(),
                          text.find_first_not_of(" \t\n\r") == std::string_view::npos);
  }
  // `root` returns a reference, so without the move the whole tree would be copied.
  return std::move(builder.root());
}

Result<nlohmann::json> parse_json_value(std::string_view text) {
  ASSIGN_OR_RETURN(JsonNode node, parse_json(text));
  return node.to_json();
}

JsonNode as_free_value(JsonNode node) {
  if (node.is_array()) {
    for (JsonNode& item : node.items()) item = as_free_value(std::move(item));
  } else if (node.is_object()) {
    // The map does both jobs: assignment keeps the last value of a key, and iteration gives the
    // keys in byte order. {"b":1,"a":2,"b":3} becomes a = 2, b = 3. Nested values are converted
    // first, so the rule holds at every depth.
    std::map<std::string, JsonNode> last;
    for (auto& [key, value] : node.members()) last[key] = as_free_value(std::move(value));
    node.members().clear();
    // Map keys are const and are copied; only the values can be moved.
    for (auto& [key, value] : last) node.members().emplace_back(key, std::move(value));
  }
  return node;
}

std::string dump_json(const nlohmann::json& value, JsonStyle style) {
  // An indent of -1 puts everything on one line, and 2 indents by two spaces. The false leaves
  // non-ASCII characters unescaped. The replace handler matters because the default one throws on
  // invalid UTF-8.
  return value.dump(style == JsonStyle::Pretty ? 2 : -1, ' ', false,
                    nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::ordered_json& value, JsonStyle style) {
  return value.dump(style == JsonStyle::Pretty ? 2 : -1, ' ', false,
                    nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace hd
