/*
 * Runs readJson and readJsonOrThrow over one table of texts, so both must agree on what is
 * readable, with nesting tried right at kJsonDepthLimit and one past it. Accepted values are also
 * copied, written out and parsed again.
 */
#include "local/channel/json.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

// `levels` arrays, one inside the other.
std::string nestedArrays(std::size_t levels) {
  // Two levels give [[]].
  return std::string(levels, '[') + std::string(levels, ']');
}

// `levels` objects, each the only member of the one around it.
std::string nestedObjects(std::size_t levels) {
  std::string text;
  // Two levels give {"k":{"k":null}}; the innermost null adds no level.
  for (std::size_t i = 0; i < levels; ++i) text += "{\"k\":";
  return text + "null" + std::string(levels, '}');
}

struct Case {
  const char* name;
  std::string text;
  bool readable;
};

TEST(ReadJson, RefusesNestingPastTheLimitAndWhatIsNoJson) {
  const std::size_t limit = kJsonDepthLimit;
  // Too deep and closed with the wrong kind of bracket, so a text holding it is readable only if
  // string content is skipped.
  const std::string brackets = std::string(limit + 10, '[') + std::string(limit + 10, '}');
  // An enclosing array counts as a level: siblings of 255 reach 256 and pass, while 256 arrays
  // inside one more make 257 and fail. In the escaped backslash rows the string ends at the quote
  // after the two backslashes, so the brackets behind it count. Leading closers leave the depth at
  // zero, so there the parser does the refusing.
  const Case cases[] = {
      {"arrays at the limit", nestedArrays(limit), true},
      {"arrays one past the limit", nestedArrays(limit + 1), false},
      {"objects at the limit", nestedObjects(limit), true},
      {"objects one past the limit", nestedObjects(limit + 1), false},
      {"50,000 arrays", nestedArrays(50000), false},
      {"50,000 objects", nestedObjects(50000), false},
      {"arrays and objects mixed past the limit",
       "[" + nestedObjects(limit / 2) + "," + nestedArrays(limit) + "]", false},
      {"siblings each at the limit",
       "[" + nestedArrays(limit - 1) + "," + nestedArrays(limit - 1) + "]", true},
      {"brackets inside a string", "[\"" + brackets + "\"]", true},
      {"brackets after an escaped quote", "[\"\\\"" + brackets + "\"]", true},
      {"an escaped backslash ends before the quote", "[\"\\\\\"," + nestedArrays(limit) + "]",
       false},
      {"the same at the limit", "[\"\\\\\"," + nestedArrays(limit - 1) + "]", true},
      {"empty text", "", false},
      {"unclosed array", "[1,", false},
      {"missing colon", "{\"a\" 1}", false},
      {"one close too many", "[1]]", false},
      {"closes before opens", std::string(300, ']') + nestedArrays(limit), false},
      {"a comment", "[1] // one", false},
      {"invalid UTF-8 in a string", "[\"\xff\"]", false},
      {"trailing text", "{} x", false},
  };
  for (const auto& c : cases) {
    const auto value = readJson(c.text);
    EXPECT_EQ(value.has_value(), c.readable) << c.name;
    if (c.readable) {
      EXPECT_NO_THROW(EXPECT_EQ(readJsonOrThrow(c.text), *value)) << c.name;
      // What was read is safe to copy and to write out.
      const Json copy = *value;
      EXPECT_EQ(Json::parse(copy.dump()), copy) << c.name;
    } else {
      EXPECT_THROW(readJsonOrThrow(c.text), Json::parse_error) << c.name;
    }
  }
}

TEST(ReadJson, GivesTheValueOfTheText) {
  const auto value = readJson(R"( {"b": [1, 2.5, "x\"]"], "a": {"c": null}} )");
  ASSERT_TRUE(value.has_value());
  // "b" stays ahead of "a" because Json keeps insertion order; a key-sorting type would swap them.
  EXPECT_EQ(value->dump(), R"({"b":[1,2.5,"x\"]"],"a":{"c":null}})");
}

}  // namespace
}  // namespace vantle
