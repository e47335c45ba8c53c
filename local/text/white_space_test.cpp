/*
 * Checks which code points count as white space, then trimming and word splitting built on that.
 * Trimming runs in both byte-order mark modes, and the tables include ill-formed bytes, which
 * trimming must leave alone and splitting must replace.
 */
#include "local/text/white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local/text/utf8.h"

namespace vantle {
namespace {

TEST(WhiteSpaceTest, ExactlyTheListedCodePointsAreWhiteSpace) {
  const std::u32string white =
      U"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004"
      U"\u2005\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F"
      U"\u3000";
  for (char32_t c : white) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(isUnicodeWhiteSpace(c, ByteOrderMark::trim));
    EXPECT_TRUE(isUnicodeWhiteSpace(c, ByteOrderMark::keep));
  }
  // Neighbours of the ranges and look-alikes that are not in the set.
  for (char32_t c : U"\u0008\u000E\u001F\u00AD\u180E\u200B\u200C\u200D\u2060\u1FFF\u3001x") {
    // Looping over a literal also visits its terminating zero, which is not one of the cases.
    if (c == 0) continue;
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(isUnicodeWhiteSpace(c, ByteOrderMark::trim));
  }
  EXPECT_TRUE(isUnicodeWhiteSpace(0xFEFF, ByteOrderMark::trim));
  EXPECT_FALSE(isUnicodeWhiteSpace(0xFEFF, ByteOrderMark::keep));
}

// The two expected texts differ only where U+FEFF is reached from an end of the text.
struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;     // U+FEFF trimmed
  std::string keepingBom;  // U+FEFF kept
};

TEST(WhiteSpaceTest, Trim) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string ideographic = "\xE3\x80\x80";
  const std::string nbsp = "\xC2\xA0";
  // In the ill-formed case C2 is followed by a space instead of a continuation byte, so it stops
  // the trim in front, and the lone 80 stops it behind. In the last case the walk back from 80
  // passes A0 and reaches C2, which the front trim has already taken; the 80 must still remain.
  const TrimCase cases[] = {
      {"empty", "", "", ""},
      {"only white space", " \t\n" + nbsp + ideographic, "", ""},
      {"both ends", "\r\n Hello \xE2\x80\xA8", "Hello", "Hello"},
      {"inner white space stays", nbsp + "a  b" + nbsp, "a  b", "a  b"},
      {"byte-order mark in front", bom + "Hello", "Hello", bom + "Hello"},
      {"byte-order mark behind white space", " " + bom + " x " + bom, "x", bom + " x " + bom},
      {"zero-width space is not trimmed", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"ill-formed bytes stop the trim", " \xC2 x\x80 ", "\xC2 x\x80", "\xC2 x\x80"},
      {"a lone continuation byte after white space", nbsp + "\x80", "\x80", "\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimUnicodeWhiteSpace(c.text), c.trimmed);
    EXPECT_EQ(trimUnicodeWhiteSpace(c.text, ByteOrderMark::keep), c.keepingBom);
  }
}

TEST(WhiteSpaceTest, WordsAreTheRunsBetweenWhiteSpace) {
  struct WordsCase {
    const char* name;
    std::string text;
    std::vector<std::string> words;
  };
  // C0 AF is two ill-formed stretches, so two U+FFFD join the "x" in one word. Adjacent white
  // space must not produce empty words, and "three" has a space behind it while "y" ends with the
  // text, so both ways of closing a word are met.
  const WordsCase cases[] = {
      {"empty", "", {}},
      {"only white space", " \t\xE3\x80\x80\xEF\xBB\xBF", {}},
      {"runs of white space between words", "\xC2\xA0one  two\nthree ", {"one", "two", "three"}},
      {"zero-width space is part of a word",
       "a\xE2\x80\x8B"
       "b c",
       {"a\xE2\x80\x8B"
        "b",
        "c"}},
      {"ill-formed bytes become U+FFFD", "x\xC0\xAF y", {"x\xEF\xBF\xBD\xEF\xBF\xBD", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(whiteSpaceWords(c.text), c.words);
  }
}

}  // namespace
}  // namespace vantle
