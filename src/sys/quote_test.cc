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

}  // namespace
}  // namespace tarnwick::sys
