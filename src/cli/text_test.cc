#include "cli/text.h"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

TEST(QuoteTest, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain word", R"("plain word")"},
      {"a\"b\\c", R"("a\"b\\c")"},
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

TEST(QuoteTest, SingleCharacterInSingleQuotes) {
  EXPECT_EQ(QuoteChar("x"), "'x'");
  EXPECT_EQ(QuoteChar("'"), R"('\'')");
  EXPECT_EQ(QuoteChar("\""), R"('"')");
  EXPECT_EQ(QuoteChar("\\"), R"('\\')");
  EXPECT_EQ(QuoteChar("\t"), R"('\t')");
  EXPECT_EQ(QuoteChar("\xc3\xa9"), "'\xc3\xa9'");
  EXPECT_EQ(QuoteChar("\xc3"), R"('\xc3')");
}

TEST(CharLengthTest, OneUtf8Sequence) {
  EXPECT_EQ(CharLength(""), 0u);
  EXPECT_EQ(CharLength("ab"), 1u);
  EXPECT_EQ(CharLength("\xc3\xa9x"), 2u);
  EXPECT_EQ(CharLength("\xe2\x9c\x93"), 3u);
  EXPECT_EQ(CharLength("\xf0\x9f\x8e\x89"), 4u);
  EXPECT_EQ(CharLength("\xc3x"), 1u);         // truncated sequence
  EXPECT_EQ(CharLength("\xed\xa0\x80"), 1u);  // surrogate
}

TEST(ParseBoolTest, AcceptsExactlyTheTwelveSpellings) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(ParseBool(yes), std::optional<bool>(true)) << yes;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBool(no), std::optional<bool>(false)) << no;
  }
  for (const char* bad : {"", "yes", "no", "tRUE", "2", " true", "on", "fALSE"}) {
    EXPECT_EQ(ParseBool(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(ParseBoolError("x"), R"(strconv.ParseBool: parsing "x": invalid syntax)");
  EXPECT_EQ(ParseBoolError(""), R"(strconv.ParseBool: parsing "": invalid syntax)");
}

TEST(EditDistanceTest, InsertDeleteSubstitute) {
  struct Case {
    const char *a, *b;
    std::size_t want;
  } cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"updte", "update", 1},
      {"hlep", "help", 2},
      {"foo", "tag", 3},
      {"kitten", "sitting", 3},
      {"version", "version", 0},
      {"vresion", "version", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.want) << c.b << " " << c.a;
  }
}

TEST(BackquotedListTest, BackquotesUnlessTheWordCannotBe) {
  EXPECT_EQ(BackquotedList({}), "[]");
  EXPECT_EQ(BackquotedList({"nosuch"}), "[`nosuch`]");
  EXPECT_EQ(BackquotedList({"a b", "c\"d"}), "[`a b` `c\"d`]");
  EXPECT_EQ(BackquotedList({"x`y", "t\tab"}), R"(["x`y" "t\tab"])");
}

}  // namespace
}  // namespace tarnwick::cli
