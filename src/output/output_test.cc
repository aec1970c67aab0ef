#include "output/output.h"

#include <gtest/gtest.h>

namespace tarnwick::output {
namespace {

TEST(QuoteIfNeeded, Table) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "\"\""},
      {"api", "api"},
      {"tag node not found", "\"tag node not found\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\path", "C:\\path"},
      {"x\\ y", "\"x\\\\ y\""},
      {"line1\nline2", "\"line1\\nline2\""},
      {"\a\b\f\r\t\v", "\"\\a\\b\\f\\r\\t\\v\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x1b[0m", "\"\\x1b[0m\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},               // printable non-ASCII stays
      {"a\xc2\xa0z", "\"a\\u00a0z\""},              // non-ASCII white space
      {"bad\xff", "\"bad\\xff\""},                  // invalid UTF-8
      {"\xc0\xaf", "\"\\xc0\\xaf\""},               // overlong form
      {"zw\xe2\x80\x8b", "\"zw\\u200b\""},          // format character
      {"pu\xf3\xb0\x80\x80", "\"pu\\U000f0000\""},  // private use above U+FFFF
      {"del\x7f", "del\x7f"},                       // DEL alone needs no quoting
      {"1.2.3", "1.2.3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteIfNeeded(c.in), c.want) << c.in;
  }
}

TEST(FormatRecord, AttributesInOrder) {
  EXPECT_EQ(
      FormatRecord("ERROR", "Failed to find tag node", {{"error", Error("tag node not found")}}),
      "ERROR Failed to find tag node error=\"tag node not found\"");
  EXPECT_EQ(FormatRecord("ERROR", "deploy.yaml not found in specified parent folder",
                         {{"parent_folder", "api"}}),
            "ERROR deploy.yaml not found in specified parent folder parent_folder=api");
  EXPECT_EQ(FormatRecord("INFO", "x", {{"empty", ""}, {"n", 42}, {"ok", true}}),
            "INFO x empty=\"\" n=42 ok=true");
}

TEST(Timestamp, LocalWallClock) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(Timestamp(1749707163), "2025/06/12 05:46:03");
}

TEST(DecideStyling, Table) {
  struct Case {
    StyleEnv env;
    Styling want;
  } cases[] = {
      {{false, "xterm-256color"}, Styling::kNone},
      {{true, "xterm-256color"}, Styling::kPalette256},
      {{true, "xterm"}, Styling::kBasic16},
      {{true, "xterm", "truecolor"}, Styling::kPalette256},
      {{true, "dumb"}, Styling::kNone},
      {{true, nullptr}, Styling::kNone},
      {{true, "xterm-256color", nullptr, "1"}, Styling::kNone},
      {{true, "xterm-256color", nullptr, ""}, Styling::kPalette256},
      {{true, "xterm-256color", nullptr, nullptr, "0"}, Styling::kNone},
      {{true, "xterm-256color", nullptr, nullptr, "0", "1"}, Styling::kPalette256},
      {{false, nullptr, nullptr, nullptr, nullptr, "1"}, Styling::kBasic16},
      {{false, nullptr, nullptr, nullptr, nullptr, "0"}, Styling::kNone},
      {{false, nullptr, nullptr, "1", nullptr, "1"}, Styling::kNone},
  };
  int i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(DecideStyling(c.env), c.want) << "case " << i;
    ++i;
  }
}

TEST(FormatStyled, LabelAloneIsStyled) {
  EXPECT_EQ(FormatStyled("TS", "INFO", "PersistentPreRun", Styling::kNone),
            "TS INFO PersistentPreRun");
  EXPECT_EQ(FormatStyled("TS", "INFO", "PersistentPreRun", Styling::kPalette256),
            "TS \x1b[1;38;5;86mINFO\x1b[0m PersistentPreRun");
  EXPECT_EQ(FormatStyled("TS", "FATA", "boom", Styling::kPalette256),
            "TS \x1b[1;38;5;134mFATA\x1b[0m boom");
  EXPECT_EQ(FormatStyled("TS", "FATA", "", Styling::kNone), "TS FATA");
  EXPECT_EQ(FormatStyled("TS", "FATA", "a\tb", Styling::kNone), "TS FATA a    b");
}

}  // namespace
}  // namespace tarnwick::output
