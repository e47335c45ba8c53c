// The strict reader and the canonical writer, on values no valid studio document reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/canonical_json.h"
#include "core/json_reader.h"
#include "core/spec.h"

namespace core {
namespace {

// A failed read becomes a text of its own, so it shows up as an ordinary mismatch in the
// comparison.
std::string roundTrip(const std::string& text) {
  const auto value = read_json(text);
  return value ? spec::encode(*value) : "<unreadable>";
}

TEST(CoreJson, WritesNumbersCanonically) {
  // A real with a whole value is written without a fraction, minus zero loses its sign, and no
  // exponent is ever written, not even for 1e21. The real nearest to -9223372036854775809 is
  // -2^63, hence the 8 at the end of its result.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a": [1.5, 2.0, -0.0, true, null]})", R"({"a":[1.5,2,0,true,null]})"},
      {"[86400.0, 1e-7, 2.5e-7, 0.046, 1e15, 1.5e15, 1e21]",
       "[86400,0.0000001,0.00000025,0.046,1000000000000000,1500000000000000,"
       "1000000000000000000000]"},
      {"[-0, -5, 18446744073709551615, -9223372036854775808]",
       "[0,-5,18446744073709551615,-9223372036854775808]"},
      // Integers past 64 bits are read as reals.
      {"[18446744073709551616, -9223372036854775809]",
       "[18446744073709551616,-9223372036854775808]"},
      {"[1e-400, 123456789012.5, 0.1]", "[0,123456789012.5,0.1]"},
      {R"({"b": 1, "a": 2})", R"({"b":1,"a":2})"},
      {R"({"a": 1, "b": 2, "a": 3})", R"({"a":3,"b":2})"},
      {"{}", "{}"},
      {"[]", "[]"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(roundTrip(in), out) << in;
}

// The kind follows the way a number is written, not its value: 255, 255.0 and 2.55e2 are equal,
// but only the first is an integer.
TEST(CoreJson, ReadsNumberKinds) {
  EXPECT_EQ(read_json("-0")->kind, Value::Kind::Real);
  // Minus zero compares equal to zero, so the sign bit has to be looked at.
  EXPECT_TRUE(std::signbit(read_json("-0")->real));
  EXPECT_EQ(read_json("255")->kind, Value::Kind::Unsigned);
  EXPECT_EQ(read_json("-1")->kind, Value::Kind::Signed);
  EXPECT_EQ(read_json("255.0")->kind, Value::Kind::Real);
  EXPECT_EQ(read_json("2.55e2")->kind, Value::Kind::Real);
}

TEST(CoreJson, WritesTextsCanonically) {
  EXPECT_EQ(spec::encode_string("\t\v\u2028"), R"("\t\u000b\u2028")");
  EXPECT_EQ(spec::encode_string("é/\x7f"), "\"é/\x7f\"");
  EXPECT_EQ(spec::encode_string("\"\\\b\f\n\r\x1f\u2029\u2027"),
            "\"\\\"\\\\\\b\\f\\n\\r\\u001f\\u2029\u2027\"");
  // The surrogate pair becomes one code point written as plain UTF-8, and the slash loses its
  // backslash.
  EXPECT_EQ(roundTrip(R"(["\ud83d\ude00\u00e9\/"])"), "[\"\U0001F600é/\"]");
  // Members keep the order they were given in; they are not sorted.
  const auto built = spec::obj({{"b", Value::of_text("x")}, {"a", Value::null()}});
  EXPECT_EQ(spec::encode(built), R"({"b":"x","a":null})");
}

TEST(CoreJson, RefusesWhatIsNotStrictJson) {
  const std::string unreadable[] = {
      "",           "\xef\xbb\xbf{}", "{} // c",       "/* c */ {}", "[1,]",
      "{\"a\":1,}", "[1e400]",        "[-1e400]",      "[01]",       "[1.]",
      "[.5]",       "[+1]",           "[NaN]",         "[Infinity]", "{'a':1}",
      "{a:1}",      "[\"\\ud800\"]",  "[\"\\udc00\"]", "[\"\t\"]",   "[\"\\x41\"]",
      "[\"\xff\"]", "{}{}",           "[1 2]",         "\v{}",       "[tru]",
      "nul",        "{\"a\"}",        "{\"a\":}",      "[",          "\"abc"};
  for (const auto& text : unreadable) EXPECT_FALSE(read_json(text)) << text;
}

TEST(CoreJson, LimitsNesting) {
  EXPECT_TRUE(read_json(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(read_json(std::string(129, '[') + std::string(129, ']')));
  // Depth like this must be stopped by the count, before the recursion can use up the stack.
  EXPECT_FALSE(read_json(std::string(100000, '[') + std::string(100000, ']')));
  std::string objects;
  // Objects count against the same limit as lists. The innermost 1 adds no level, so it is the
  // 129th object that fails.
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  objects += "1" + std::string(129, '}');
  EXPECT_FALSE(read_json(objects));
}

TEST(CoreSpec, ParsesMarks) {
  // The first '=' divides name from kind, so the kind of b is "jpeg=x". The second a replaces the
  // first.
  const auto marks = spec::parse_marks("a=png,b=jpeg=x,a=video");
  ASSERT_TRUE(marks);
  EXPECT_EQ(*marks, (spec::Marks{{"a", "video"}, {"b", "jpeg=x"}}));
  EXPECT_TRUE(spec::parse_marks("")->empty());
  EXPECT_TRUE(spec::parse_marks(" a = png ")) << "nothing is trimmed";
  // An empty text means no marks, but an empty entry between or beside commas is an error.
  for (const char* bad : {",", "a=png,", ",a=png", "a", "=png", "a=", "a=png,,b=png"}) {
    EXPECT_FALSE(spec::parse_marks(bad)) << bad;
  }
}

}  // namespace
}  // namespace core
