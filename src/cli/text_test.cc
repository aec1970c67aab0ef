/*
 * Checks the text helpers against fixed tables of inputs and results, including the inputs that
 * must be refused or quoted differently.
 */
#include "cli/text.h"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

TEST(ParseBoolTest, AcceptsExactlyTheTwelveSpellings) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(ParseBool(yes), std::optional<bool>(true)) << yes;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBool(no), std::optional<bool>(false)) << no;
  }
  // Nothing is trimmed or folded to one case first, so " true" and "tRUE" are refused although
  // "true" is read.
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
    // Insertions and deletions cost the same, so swapping the arguments must not change the
    // result. It also runs the single-row table with the shorter word on either side.
    EXPECT_EQ(EditDistance(c.b, c.a), c.want) << c.b << " " << c.a;
  }
}

TEST(BackquotedListTest, BackquotesUnlessTheWordCannotBe) {
  EXPECT_EQ(BackquotedList({}), "[]");
  EXPECT_EQ(BackquotedList({"nosuch"}), "[`nosuch`]");
  EXPECT_EQ(BackquotedList({"a b", "c\"d"}), "[`a b` `c\"d`]");
  // The expected text is a raw string: the tab in the input must come out as a backslash and a t.
  EXPECT_EQ(BackquotedList({"x`y", "t\tab"}), R"(["x`y" "t\tab"])");
}

}  // namespace
}  // namespace tarnwick::cli
