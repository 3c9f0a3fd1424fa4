/*
 * Checks how JSON text is read into structs, how plain JSON is parsed, and how structs are written
 * back as text. The two sample structs get their JSON keys from RecordTraits specialisations, and
 * the reader and writer tests go through those tables. Reading returns a result that holds either
 * the struct or an error whose message is compared. Fields of a record are held to strict rules,
 * while maps and free JSON inside it are more lenient about duplicate keys.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <string>

namespace hd {
namespace {

// The initialiser of `count` does not make the key optional: its table entry carries no
// Presence::Default, so an item without it is refused with "missing field `count`".
struct Inner {
  std::string name;
  std::uint32_t count = 0;
};

struct Outer {
  std::string id;
  std::optional<std::string> note;
  bool enabled = true;
  std::vector<Inner> items;
  std::map<std::string, std::uint64_t> sizes;
  nlohmann::json extra;
};

}  // namespace

// The unnamed namespace is closed before the specialisations because a template may only be
// specialised in a namespace that encloses it.
template <>
struct RecordTraits<Inner> {
  static constexpr const char* name = "Inner";
  static constexpr auto fields =
      std::tuple{field("name", &Inner::name), field("count", &Inner::count)};
};

template <>
struct RecordTraits<Outer> {
  static constexpr const char* name = "Outer";
  // The order here is part of the format: it gives each field its position in the array form and
  // its place in written text. `id` must be present; `note` may be absent because it is a
  // std::optional, the rest because of Presence::Default.
  static constexpr auto fields = std::tuple{field("id", &Outer::id),
                                            field("note", &Outer::note),
                                            field("enabled", &Outer::enabled, Presence::Default),
                                            field("items", &Outer::items, Presence::Default),
                                            field("sizes", &Outer::sizes, Presence::Default),
                                            field("extra", &Outer::extra, Presence::Default)};
};

namespace {

TEST(RecordReader, ReadsObjectsWithDefaults) {
  // The key `unknown` has no table entry and is skipped. The second item uses the array form, so
  // "y" goes to `name` and 4 to `count`.
  auto read = read_json_text<Outer>(
      R"({"id":"a","unknown":[1,2],"items":[{"name":"x","count":3},["y",4]]})");
  ASSERT_TRUE(read.ok()) << read.error().chain();
  EXPECT_EQ(read->id, "a");
  EXPECT_FALSE(read->note.has_value());
  // An absent key leaves the member's own initialiser in place, here true rather than the false of
  // a value-initialised bool.
  EXPECT_TRUE(read->enabled);
  ASSERT_EQ(read->items.size(), 2u);
  EXPECT_EQ(read->items[1].name, "y");
  EXPECT_EQ(read->items[1].count, 4u);
}

TEST(RecordReader, ReadsArrayForm) {
  // Values are matched by position, so all six must be there; null stands for an absent `note`.
  auto read = read_json_text<Outer>(R"(["a", null, false, [], {}, {"k": 1}])");
  ASSERT_TRUE(read.ok()) << read.error().chain();
  EXPECT_FALSE(read->enabled);
  EXPECT_EQ(read->extra["k"], 1);
}

TEST(RecordReader, RefusesBadForms) {
  struct Case {
    const char* name;
    const char* text;
    const char* message_start;
  };
  // Numbers are judged by how they are written as well as by value: 1.0 and 1e3 are refused
  // although both are whole. 4294967296 is 2^32, one more than a u32 holds. The text cut off after
  // `"a",` is 10 characters long, so its error names column 11, just past the end.
  const Case cases[] = {
      {"duplicate listed key", R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {"duplicate optional key", R"({"id":"a","note":null,"note":"x"})", "duplicate field `note`"},
      {"missing required", R"({"note":"x"})", "missing field `id`"},
      {"missing in nested", R"({"id":"a","items":[{"name":"x"}]})", "missing field `count`"},
      {"null where not optional", R"({"id":"a","enabled":null})",
       "invalid type: null, expected a boolean"},
      {"wrong type", R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {"fraction", R"({"id":"a","items":[{"name":"x","count":1.0}]})",
       "invalid type: floating point `1.0`, expected u32"},
      {"exponent", R"({"id":"a","sizes":{"k":1e3}})",
       "invalid type: floating point `1e3`, expected u64"},
      {"negative unsigned", R"({"id":"a","sizes":{"k":-1}})",
       "invalid value: integer `-1`, expected u64"},
      {"out of range", R"({"id":"a","items":[{"name":"x","count":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"short array form", R"(["a", null])",
       "invalid length 2, expected struct Outer with 6 elements"},
      {"trailing characters", R"({"id":"a"} x)", "trailing characters"},
      {"second value", R"({"id":"a"}{})", "trailing characters"},
      {"empty", "", "empty JSON text"},
      {"only white space", " \n\t", "empty JSON text"},
      {"cut off in an object", R"({"id":"a",)", "the JSON text ends early at line 1, column 11"},
      {"cut off after a key", R"({"id")", "the JSON text ends early"},
      {"cut off in an array", R"(["a", )", "the JSON text ends early"},
      {"byte order mark", "\xEF\xBB\xBF{\"id\":\"a\"}", "expected value"},
      {"not an object", R"("a")", "invalid type: string \"a\", expected struct Outer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_json_text<Outer>(c.text);
    ASSERT_FALSE(read.ok());
    // rfind with position 0 can only match at the very start, so this is a prefix test and the
    // message may go on, for instance with a position.
    EXPECT_EQ(read.error().message().rfind(c.message_start, 0), 0u) << read.error().message();
  }
}

TEST(RecordReader, AcceptsTrailingJsonWhitespaceOnly) {
  EXPECT_TRUE(read_json_text<Outer>("{\"id\":\"a\"} \t\r\n").ok());
  // A form feed counts as white space for C's isspace but not in JSON, so it is refused as
  // trailing text.
  EXPECT_FALSE(read_json_text<Outer>("{\"id\":\"a\"}\f").ok());
}

TEST(RecordReader, FreeValuesKeepTheLastDuplicate) {
  auto read = read_json_text<Outer>(R"({"id":"a","extra":{"k":1,"k":2},"sizes":{"s":1,"s":7}})");
  ASSERT_TRUE(read.ok()) << read.error().chain();
  // Inside `extra` and `sizes` a repeated key overwrites the earlier value, whereas a repeated
  // field of the record itself is an error.
  EXPECT_EQ(read->extra["k"], 2);
  EXPECT_EQ(read->sizes.at("s"), 7u);
}

TEST(JsonParser, NestingLimit) {
  // The two depths lie on either side of the limit: 127 nested arrays are accepted and 129
  // refused. Both texts are balanced, so depth is the one reason to refuse.
  std::string ok(127, '['), deep(129, '[');
  ok += std::string(127, ']');
  deep += std::string(129, ']');
  EXPECT_TRUE(parse_json(ok).ok());
  auto refused = parse_json(deep);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "recursion limit exceeded");
}

TEST(JsonParser, SyntaxErrorsNameTheirPosition) {
  auto refused = parse_json("{\n  \"a\": tru\n}");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find(" at line "), std::string::npos)
      << refused.error().message();
}

TEST(RecordWriter, DeclaredOrderAndStyles) {
  Outer value;
  value.id = "a";
  value.items = {{"x", 1}};
  // Filled out of order on purpose: std::map and nlohmann's default object sort their keys, so `a`
  // is written before `b` and before `z`. The record's own fields keep the table order, and an
  // empty `note` is written as null instead of being left out.
  value.sizes = {{"b", 2}, {"a", 1}};
  value.extra = nlohmann::json::parse(R"({"z":1,"a":[true]})");
  EXPECT_EQ(write_json_text(value, JsonStyle::Compact),
            R"({"id":"a","note":null,"enabled":true,"items":[{"name":"x","count":1}],)"
            R"("sizes":{"a":1,"b":2},"extra":{"a":[true],"z":1}})");
  std::string pretty = write_json_text(Inner{"x", 1}, JsonStyle::Pretty);
  EXPECT_EQ(pretty, "{\n  \"name\": \"x\",\n  \"count\": 1\n}");
}

TEST(RecordWriter, InvalidUtf8IsReplacedNotThrown) {
  // The byte 0xFF never occurs in valid UTF-8, and nlohmann's dump throws on it by default. The
  // bytes looked for below are U+FFFD, the replacement character.
  Inner value{std::string("bad \xff byte"), 0};
  std::string text = write_json_text(value, JsonStyle::Compact);
  EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
}  // namespace hd
