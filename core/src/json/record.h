// Strict record readers and writers over `JsonNode`.
//
// A record is declared once, as a table of its fields in declaration order:
//
//   struct Ids { std::string installerAppId; std::optional<std::string> urlScheme; };
//   template <> struct RecordTraits<Ids> {
//     static constexpr const char* name = "Ids";
//     static constexpr auto fields = std::tuple{
//         field("installerAppId", &Ids::installerAppId),
//         field("urlScheme", &Ids::urlScheme)};
//   };
//
// Reading follows one set of rules: unknown keys are ignored; a listed key twice is
// "duplicate field `k`"; a missing required key "missing field `k`"; a `std::optional`
// member is not required and takes null; a field declared with `Presence::Default`
// keeps the member's initial value when absent (`Presence::Unwritten` too, and a number,
// enumeration or text field of it is left out of the text at that value); a record may be
// given as an array of its values in field order, every position present; integers have
// no fraction or exponent and fit the member's type. Free values (`nlohmann::json`) go
// as they are, a duplicate key keeping its last value. A record that declares
// `static constexpr bool tuple = true` is only ever an array of exactly its fields.
//
// These tables are the one layout of a record: the tree reader below, the event reader
// (json/record_events.h), the plain fast reader (json/plain_reader.h) and the writers all
// take their keys, order and rules from them. Faults are reported in reading order: the
// first value that is refused, then a wrong array length, then a missing field.
//
// Types other than records plug in with ADL overloads
//   Status read_json(const JsonNode&, T&);   nlohmann::ordered_json write_json(const T&);
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/result.h"
#include "json/json_node.h"

namespace hd {

template <class R>
struct RecordTraits;

enum class Presence { Required, Default, Unwritten };

template <class R, class M>
struct Field {
  const char* key;
  M R::*member;
  Presence presence;
};

template <class R, class M>
constexpr Field<R, M> field(const char* key, M R::*member, Presence presence = Presence::Required) {
  return Field<R, M>{key, member, presence};
}

namespace json_detail {

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(RecordTraits<T>::fields)>> : std::true_type {};

// A record may declare `static constexpr std::size_t min_positions`: its array form may
// then leave off trailing fields, which take their defaults.
template <class T, class = void>
struct min_positions {
  static constexpr std::size_t value =
      std::tuple_size_v<std::decay_t<decltype(RecordTraits<T>::fields)>>;
};
template <class T>
struct min_positions<T, std::void_t<decltype(RecordTraits<T>::min_positions)>> {
  static constexpr std::size_t value = RecordTraits<T>::min_positions;
};

template <class T, class = void>
struct is_tuple : std::false_type {};
template <class T>
struct is_tuple<T, std::void_t<decltype(RecordTraits<T>::tuple)>>
    : std::bool_constant<RecordTraits<T>::tuple> {};

template <class R>
constexpr std::size_t field_count =
    std::tuple_size_v<std::decay_t<decltype(RecordTraits<R>::fields)>>;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
struct is_map : std::false_type {};
template <class T>
struct is_map<std::map<std::string, T>> : std::true_type {};

template <class T>
std::string expected_name() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (std::is_integral_v<T>) {
    return std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_floating_point_v<T>) {
    return "f64";
  } else if constexpr (is_vector<T>::value) {
    return "a sequence";
  } else if constexpr (is_map<T>::value) {
    return "a map";
  } else if constexpr (is_tuple<T>::value) {
    return "a tuple of size " + std::to_string(field_count<T>);
  } else if constexpr (is_record<T>::value) {
    return std::string("struct ") + RecordTraits<T>::name;
  } else {
    return "a value";
  }
}

template <class R>
Error invalid_length(std::size_t length) {
  std::string expected = is_tuple<R>::value ? expected_name<R>()
                                            : expected_name<R>() + " with " +
                                                  std::to_string(field_count<R>) + " elements";
  return Error("invalid length " + std::to_string(length) + ", expected " + expected);
}

// Whether an array of `length` values is a whole `R`.
template <class R>
constexpr bool length_fits(std::size_t length) {
  if constexpr (is_tuple<R>::value) {
    return length == field_count<R>;
  } else {
    return length >= min_positions<R>::value && length <= field_count<R>;
  }
}

// Whether field `I` of `R` must be given.
template <class R, std::size_t I>
constexpr bool is_required() {
  constexpr const auto& f = std::get<I>(RecordTraits<R>::fields);
  using M = std::decay_t<decltype(std::declval<R&>().*(f.member))>;
  return f.presence == Presence::Required && !is_optional<M>::value;
}

template <class R, std::size_t... I>
Status missing_field(const bool* seen, std::index_sequence<I...>) {
  Status status;
  ((status.ok() && !seen[I] && is_required<R, I>()
        ? (status = Error(std::string("missing field `") +
                          std::get<I>(RecordTraits<R>::fields).key + "`"),
           0)
        : 0),
   ...);
  return status;
}

// The first required field of `R` that `seen` lacks, as a refusal.
template <class R>
Status missing_field(const bool* seen) {
  return missing_field<R>(seen, std::make_index_sequence<field_count<R>>{});
}

inline Error invalid_type(const JsonNode& node, const std::string& expected) {
  return Error("invalid type: " + node.describe() + ", expected " + expected);
}

template <class T>
Status read_integer(const JsonNode& node, T& out) {
  using Limits = std::numeric_limits<T>;
  if (node.type() == JsonNode::Type::Integer) {
    std::int64_t value = node.as_integer();
    if (value < 0 && !std::is_signed_v<T>) {
      return Error("invalid value: " + node.describe() + ", expected " + expected_name<T>());
    }
    if constexpr (std::is_signed_v<T>) {
      if (value < static_cast<std::int64_t>(Limits::min()) ||
          value > static_cast<std::int64_t>(Limits::max())) {
        return Error("invalid value: " + node.describe() + ", expected " + expected_name<T>());
      }
    } else {
      if (static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(Limits::max())) {
        return Error("invalid value: " + node.describe() + ", expected " + expected_name<T>());
      }
    }
    out = static_cast<T>(value);
    return {};
  }
  if (node.type() == JsonNode::Type::Unsigned) {
    std::uint64_t value = node.as_unsigned();
    if (value > static_cast<std::uint64_t>(Limits::max())) {
      return Error("invalid value: " + node.describe() + ", expected " + expected_name<T>());
    }
    out = static_cast<T>(value);
    return {};
  }
  return invalid_type(node, expected_name<T>());
}

// Whether a writer writes field `f` of `record`: all but an `Unwritten` one at its default.
template <class R, class M>
bool is_written(const R& record, const Field<R, M>& f) {
  // Kept to plain values: comparing lists or records would need them all comparable.
  if constexpr (std::is_scalar_v<M> || std::is_same_v<M, std::string>) {
    if (f.presence != Presence::Unwritten) return true;
    static const R defaults{};
    return !(record.*(f.member) == defaults.*(f.member));
  } else {
    return true;
  }
}

}  // namespace json_detail

template <class T>
Status read_value(const JsonNode& node, T& out);

template <class R>
Status read_record(const JsonNode& node, R& out) {
  constexpr auto& fields = RecordTraits<R>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(fields)>>;

  if (node.is_array()) {
    const auto& items = node.items();
    Status status;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          ((status.ok() && index < items.size()
                ? (status = read_value(items[index], out.*(f.member)), ++index)
                : 0),
           ...);
        },
        fields);
    RETURN_IF_ERROR(status);
    if (!json_detail::length_fits<R>(items.size())) {
      return json_detail::invalid_length<R>(items.size());
    }
    return {};
  }
  if (!node.is_object() || json_detail::is_tuple<R>::value) {
    return json_detail::invalid_type(node, json_detail::expected_name<R>());
  }

  bool seen[count == 0 ? 1 : count] = {};
  for (const auto& [key, value] : node.members()) {
    Status status;
    std::size_t index = 0;
    bool matched = false;
    std::apply(
        [&](const auto&... f) {
          (((!matched && key == f.key)
                ? (matched = true,
                   status = seen[index]
                                ? Status(Error(std::string("duplicate field `") + f.key + "`"))
                                : read_value(value, out.*(f.member)),
                   seen[index] = true, 0)
                : 0,
            ++index),
           ...);
        },
        fields);
    RETURN_IF_ERROR(status);
  }
  return json_detail::missing_field<R>(seen);
}

template <class T>
Status read_value(const JsonNode& node, T& out) {
  using json_detail::expected_name;
  using json_detail::invalid_type;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!node.is_string()) return invalid_type(node, expected_name<T>());
    out = node.text();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (node.type() != JsonNode::Type::Bool) return invalid_type(node, expected_name<T>());
    out = node.as_bool();
    return {};
  } else if constexpr (std::is_integral_v<T> && sizeof(T) <= 8) {
    // Wider integers (128-bit times) come with their own read_json.
    return json_detail::read_integer(node, out);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    out = node.to_json();
    return {};
  } else if constexpr (std::is_same_v<T, JsonNode>) {
    out = node;
    return {};
  } else if constexpr (json_detail::is_optional<T>::value) {
    if (node.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    RETURN_IF_ERROR(read_value(node, inner));
    out = std::move(inner);
    return {};
  } else if constexpr (json_detail::is_vector<T>::value) {
    if (!node.is_array()) return invalid_type(node, expected_name<T>());
    T items;
    items.reserve(node.items().size());
    for (const JsonNode& item : node.items()) {
      typename T::value_type value{};
      RETURN_IF_ERROR(read_value(item, value));
      items.push_back(std::move(value));
    }
    out = std::move(items);
    return {};
  } else if constexpr (json_detail::is_map<T>::value) {
    if (!node.is_object()) return invalid_type(node, expected_name<T>());
    T entries;
    for (const auto& [key, value] : node.members()) {
      typename T::mapped_type entry{};
      RETURN_IF_ERROR(read_value(value, entry));
      entries[key] = std::move(entry);
    }
    out = std::move(entries);
    return {};
  } else if constexpr (json_detail::is_record<T>::value) {
    return read_record(node, out);
  } else {
    return read_json(node, out);
  }
}

// Parses `text` and reads it as a `T` under the rules above.
template <class T>
Result<T> read_json_text(std::string_view text) {
  ASSIGN_OR_RETURN(JsonNode node, parse_json(text));
  T out{};
  RETURN_IF_ERROR(read_value(node, out));
  return out;
}

template <class T>
nlohmann::ordered_json write_value(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                (std::is_arithmetic_v<T> && !(std::is_integral_v<T> && sizeof(T) > 8))) {
    return value;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    // nlohmann::json keeps object keys sorted by their bytes; the copy keeps that order.
    return nlohmann::ordered_json::parse(
        value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } else if constexpr (json_detail::is_optional<T>::value) {
    if (!value) return nullptr;
    return write_value(*value);
  } else if constexpr (json_detail::is_vector<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(write_value(item));
    return out;
  } else if constexpr (json_detail::is_map<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, item] : value) out[key] = write_value(item);
    return out;
  } else if constexpr (json_detail::is_tuple<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    std::apply([&](const auto&... f) { (out.push_back(write_value(value.*(f.member))), ...); },
               RecordTraits<T>::fields);
    return out;
  } else if constexpr (json_detail::is_record<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    std::apply(
        [&](const auto&... f) {
          ((json_detail::is_written(value, f) ? (out[f.key] = write_value(value.*(f.member)), 0)
                                              : 0),
           ...);
        },
        RecordTraits<T>::fields);
    return out;
  } else {
    return write_json(value);
  }
}

// Writes a record or value with its fields in declaration order.
template <class T>
std::string write_json_text(const T& value, JsonStyle style) {
  return dump_json(write_value(value), style);
}

}  // namespace hd
