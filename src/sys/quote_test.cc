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
      {"plain word", R"("plain word")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},  // printable non-ASCII kept
      {"\xff\xc3", R"("\xff\xc3")"},                                 // invalid UTF-8, byte by byte
      {"\xc2\xa0|\xe2\x80\x8b|\xc2\x85", R"("\u00a0|\u200b|\u0085")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use plane
      {"'", R"("'")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// Text from outside keeps every printable byte (quotes, backslashes, non-ASCII
// letters) and loses only what a terminal would act on or not show.
TEST(EscapeNonPrintable, EscapesOnlyWhatIsNotPrintable) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"v1.4.0", "v1.4.0"},
      {"a\"b\\c 'd'", "a\"b\\c 'd'"},
      {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\x89", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\x89"},
      {"v1\x1b[2J\x1b]0;title\x07", R"(v1\x1b[2J\x1b]0;title\a)"},
      {"line\r\nnext\ttab", R"(line\r\nnext\ttab)"},
      {std::string("nul\0", 4), R"(nul\x00)"},
      {"\xc2\x9b"
       "31m",
       R"(\u009b31m)"},  // the one-byte CSI of C1
      {"\xe2\x80\xae"
       "evil",
       R"(\u202eevil)"},  // right-to-left override
      {"bad\xff\xc3", R"(bad\xff\xc3)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeNonPrintable(c.in), c.want) << c.in;
    EXPECT_EQ(EscapeNonPrintable(c.want), c.want) << "escaping twice: " << c.in;
  }
}

TEST(Quote, SingleCharacterInSingleQuotes) {
  EXPECT_EQ(QuoteChar("x"), "'x'");
  EXPECT_EQ(QuoteChar("'"), R"('\'')");
  EXPECT_EQ(QuoteChar("\""), R"('"')");
  EXPECT_EQ(QuoteChar("\\"), R"('\\')");
  EXPECT_EQ(QuoteChar("\t"), R"('\t')");
  EXPECT_EQ(QuoteChar("\xc3\xa9"), "'\xc3\xa9'");
  EXPECT_EQ(QuoteChar("\xc3"), R"('\xc3')");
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

TEST(LowerHex, TwoLowerCaseDigitsPerByte) {
  struct Row {
    std::string bytes;
    const char* hex;
  };
  const Row rows[] = {
      {"", ""},
      {std::string("\x00\x0f\xf0\xff", 4), "000ff0ff"},
      {"\x9a\xbc", "9abc"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(LowerHex(reinterpret_cast<const unsigned char*>(row.bytes.data()), row.bytes.size()),
              row.hex);
  }
}

}  // namespace
}  // namespace tarnwick::sys
