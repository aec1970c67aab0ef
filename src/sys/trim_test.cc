#include "sys/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::sys {
namespace {

TEST(TrimSpace, StopsAtTheFirstOtherCharacter) {
  EXPECT_EQ(TrimSpace(" \n a b \t"), "a b");
  EXPECT_EQ(TrimSpace("\u3000"), "");
  EXPECT_EQ(TrimSpace(""), "");
}

TEST(TrimSpace, UnicodeWhiteSpaceCountsOnlyAsWellFormedUtf8) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {" \t\n\v\f\r", ""},
      {"\u0085\u00a0x\u1680\u2000\u2005\u200a", "x"},
      {"\u2028\u2029\u202f\u205f\u3000x y\u3000", "x y"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"\u2000\u00e9\u2000", "\u00e9"},    // a two-byte character that is not
      {"x\xa0", "x\xa0"},                  // a lone continuation byte
      {"\xa0x", "\xa0x"},
      {"\xc0\xa0x", "\xc0\xa0x"},    // an overlong form of a space
      {"x \xe3\x80", "x \xe3\x80"},  // U+3000 cut short
      {"\xc2 x", "\xc2 x"},          // an invalid byte before a space
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.text), c.want) << c.text;
}

TEST(Trim, TakesOnlyTheGivenBytesFromBothEnds) {
  EXPECT_EQ(Trim("  a b \t", " "), "a b \t");
  EXPECT_EQ(Trim("\r\n \t", " \t\r\n"), "");
  EXPECT_EQ(Trim("", " "), "");
  EXPECT_EQ(Trim("xaxbx", "x"), "axb");
  EXPECT_EQ(Trim("\v a \f", kAsciiSpace), "a");
  EXPECT_EQ(Trim("\u00a0a", kAsciiSpace), "\u00a0a");
}

}  // namespace
}  // namespace tarnwick::sys
