/*
 * Checks decoding, encoding, counting and cutting against tables of exact bytes. The decoding
 * table runs the strict and the lenient functions over the same input, so they cannot drift apart
 * on what is well-formed. The length and cut tables set code points beside UTF-16 units, which
 * differ only above U+FFFF.
 */
#include "local/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

// For well-formed input `replaced` is also what strict decoding must give.
struct DecodeCase {
  const char* name;
  std::string bytes;
  bool valid;
  std::u32string replaced;  // what decoding with replacement gives
};

// A string object rather than a literal, so that R + R and U"a" + R can be joined with +.
const std::u32string R(1, kReplacementCharacter);

TEST(Utf8Test, StrictAndReplacingDecodingAgreeOnEveryCase) {
  // The number of R shows where a sequence breaks. After E0 the byte 80 is refused at once, so E0
  // 80 80 gives three; after E2 the byte 82 is fine, so E2 82 before "A" gives one. That literal
  // is split because "\x82A" would be read as a single hex escape.
  const DecodeCase cases[] = {
      {"empty", "", true, U""},
      {"ascii", "abc", true, U"abc"},
      {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       U"\u00E9\u20AC\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, U"\U0010FFFF"},
      {"noncharacter is well-formed", "\xEF\xBF\xBE", true, U"\uFFFE"},
      {"lone continuation", "a\x80z", false, U"a" + R + U"z"},
      {"overlong slash, two bytes", "\xC0\xAF", false, R + R},
      {"overlong nul, three bytes", "\xE0\x80\x80", false, R + R + R},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, R + R + R + R},
      {"encoded high surrogate", "\xED\xA0\x80", false, R + R + R},
      {"encoded low surrogate", "\xED\xBF\xBF", false, R + R + R},
      {"surrogate pair as CESU-8", "\xED\xA0\xBD\xED\xB8\x80", false, R + R + R + R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
      {"F5 lead", "\xF5\x80", false, R + R},
      {"FF byte", "\xFF", false, R},
      {"truncated three-byte is one maximal subpart",
       "\xE2\x82"
       "A",
       false, R + U"A"},
      {"truncated at end", "ok\xF0\x9F\x98", false, U"ok" + R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
    EXPECT_EQ(decodeUtf8WithReplacement(c.bytes), c.replaced);
    // Encoding the expected code points gives the expected bytes, so one column serves both
    // lenient functions.
    EXPECT_EQ(utf8WithReplacement(c.bytes), encodeUtf8(c.replaced));
    if (c.valid) {
      EXPECT_EQ(decodeUtf8(c.bytes), c.replaced);
      EXPECT_EQ(strictUtf8(c.bytes), c.bytes);
    } else {
      EXPECT_THROW(decodeUtf8(c.bytes), Utf8Error);
      EXPECT_THROW(strictUtf8(c.bytes), Utf8Error);
    }
  }
}

TEST(Utf8Test, StrictErrorNamesTheOffset) {
  try {
    strictUtf8("ab\xC3\xA9\xED\xA0\x80");
    FAIL() << "no error";
  } catch (const Utf8Error& e) {
    // "ab" fills bytes 0 and 1 and C3 A9 bytes 2 and 3, so the encoded surrogate starts at 4.
    EXPECT_EQ(e.offset(), 4u);
  }
}

TEST(Utf8Test, EncodingRefusesWhatUtf8CannotCarry) {
  EXPECT_EQ(encodeUtf8(U"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  std::string out;
  // The first surrogate and the first value past U+10FFFF: each must append EF BF BD.
  appendUtf8(out, 0xD800);
  appendUtf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

struct LengthCase {
  const char* name;
  std::string text;
  std::size_t codePoints;
  std::size_t utf16;
};

TEST(Utf8Test, Lengths) {
  const LengthCase cases[] = {
      {"empty", "", 0, 0},
      {"ascii", "hello", 5, 5},
      {"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8", 3, 3},
      {"emoji is two UTF-16 units", "a\xF0\x9F\x98\x80", 2, 3},
      {"combining mark counts apart", "e\xCC\x81", 2, 2},
      {"ill-formed counts as its replacement", "\xC0\xAF", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codePointCount(c.text), c.codePoints);
    EXPECT_EQ(utf16Length(c.text), c.utf16);
  }
}

// `limit` is read as code points for one result and as UTF-16 units for the other.
struct CutCase {
  const char* name;
  std::string text;
  std::size_t limit;
  std::string byCodePoints;
  std::string byUtf16;
};

TEST(Utf8Test, CutsFallOnCodePointBoundaries) {
  const std::string smile = "\xF0\x9F\x98\x80";
  // In "a" + smile + "b" a limit of 2 leaves one unit after "a", too few for the smile's two, so
  // the UTF-16 cut stops at "a" while two code points include the smile. E2 82 is a single step
  // and is kept whole.
  const CutCase cases[] = {
      {"shorter than the limit", "abc", 5, "abc", "abc"},
      {"zero", "abc", 0, "", ""},
      {"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8", 2, "\xD0\x9F\xD1\x80", "\xD0\x9F\xD1\x80"},
      {"emoji would be split in UTF-16", "a" + smile + "b", 2, "a" + smile, "a"},
      {"emoji fits whole", "a" + smile + "b", 3, "a" + smile + "b", "a" + smile},
      {"ill-formed bytes are not split",
       "a\xE2\x82"
       "b",
       2, "a\xE2\x82", "a\xE2\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncateCodePoints(c.text, c.limit), c.byCodePoints);
    EXPECT_EQ(truncateUtf16(c.text, c.limit), c.byUtf16);
  }
}

TEST(Utf8Test, TitleOf200UnitsCutTo180) {
  const std::string title(200, 'x');
  EXPECT_EQ(utf16Length(truncateUtf16(title, 180)), 180u);
}

}  // namespace
}  // namespace vantle
