/*
 * Checks TrimSpace, which removes whole UTF-8 characters, and the Trim family, which removes
 * single bytes out of a set the caller gives. Each table row pairs an input with the text wanted
 * back. Rows with malformed UTF-8 want their input unchanged.
 */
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

// For "x \xe3\x80" the end is tried at lengths 1 to 4 and none decodes whole, so even the plain
// space before the cut sequence stays.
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

// The x inside "xaxbx" survives all three calls, which give "axb", "axbx" and "xaxb".
TEST(Trim, TakesOnlyTheGivenBytesFromTheGivenEnds) {
  struct Case {
    std::string_view text, bytes;
    std::string_view both, left, right;
  } cases[] = {
      {"  a b \t", " ", "a b \t", "a b \t", "  a b \t"},
      {"\r\n \t", " \t\r\n", "", "", ""},
      {"", " ", "", "", ""},
      {"xaxbx", "x", "axb", "axbx", "xaxb"},
      {"\v a \f", kAsciiSpace, "a", "a \f", "\v a"},
      {"\u00a0a", kAsciiSpace, "\u00a0a", "\u00a0a", "\u00a0a"},
      {"  a b \n\t \r", kAsciiSpace, "a b", "a b \n\t \r", "  a b"},
      {" \n", kAsciiSpace, "", "", ""},
      {"\t \rx \t", " \t", "\rx", "\rx \t", "\t \rx"},
  };
  for (const Case& c : cases) {
    // Names the row's input on failure, since the expectations below print only results.
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(Trim(c.text, c.bytes), c.both);
    EXPECT_EQ(TrimLeft(c.text, c.bytes), c.left);
    EXPECT_EQ(TrimRight(c.text, c.bytes), c.right);
  }
}

}  // namespace
}  // namespace tarnwick::sys
