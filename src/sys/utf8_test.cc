#include "sys/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::sys {
namespace {

TEST(DecodeRune, WellFormedSequencesOnly) {
  struct Case {
    std::string text;
    size_t length;
    int32_t cp;
  } cases[] = {
      {"", 0, -1},
      {std::string("\0x", 2), 1, 0},
      {"ab", 1, 'a'},
      {"\xc3\xa9x", 2, 0xE9},
      {"\xe2\x9c\x93", 3, 0x2713},
      {"\xf0\x9f\x8e\x89", 4, 0x1F389},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"\xf4\x90\x80\x80", 1, -1},  // above U+10FFFF
      {"\xc0\xaf", 1, -1},          // overlong, two bytes
      {"\xe0\x80\xaf", 1, -1},      // overlong, three bytes
      {"\xf0\x80\x80\xaf", 1, -1},  // overlong, four bytes
      {"\xed\xa0\x80", 1, -1},      // a surrogate
      {"\xc3x", 1, -1},             // a continuation byte missing
      {"\xe2\x9c", 1, -1},          // cut short at the end
      {"\x80", 1, -1},              // a lone continuation byte
      {"\xff", 1, -1},
  };
  for (const Case& c : cases) {
    int32_t cp = 0;
    EXPECT_EQ(DecodeRune(c.text, cp), c.length) << c.text;
    EXPECT_EQ(cp, c.cp) << c.text;
    EXPECT_EQ(CharLength(c.text), c.length) << c.text;
  }
}

TEST(IsValidUtf8, EverySequenceMustDecode) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8(std::string("a\0b", 3)));
  EXPECT_TRUE(IsValidUtf8("caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\x89"));
  EXPECT_FALSE(IsValidUtf8("caf\xc3"));           // cut short at the end
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));      // a surrogate
  EXPECT_FALSE(IsValidUtf8("ok\xc0\xafok"));      // overlong in the middle
  EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
}  // namespace tarnwick::sys
