#include "sys/quote.h"

#include <gtest/gtest.h>

namespace tarnwick::sys {
namespace {

TEST(Quote, EscapesLikeAGoQuotedString) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "\"\""},
      {"[/home/user/.local/share/tarnwick]", "\"[/home/user/.local/share/tarnwick]\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nline", "\"tab\\there\\nline\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\\xff\""},
      {"\xc2\x85", "\"\\u0085\""},  // a C1 control
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// Code points that no valid UTF-8 sequence decodes to still get an answer, and
// the ASCII range keeps its blank while its controls are not printable.
TEST(IsPrintableCodePoint, OutsideWhatTheDecoderYields) {
  struct Case {
    int32_t cp;
    bool want;
  } cases[] = {
      {-1, false},   {0x00, false},   {0x1F, false},   {0x20, true},      {0x7E, true},
      {0x7F, false}, {0xD800, false}, {0xDFFF, false}, {0x110000, false}, {INT32_MAX, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPrintableCodePoint(c.cp), c.want) << std::hex << c.cp;
}

}  // namespace
}  // namespace tarnwick::sys
