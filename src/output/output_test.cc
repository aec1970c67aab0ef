/*
 * Checks the pure pieces of the output code, which return strings or a styling, so nothing has to
 * be captured from standard error. The larger tests are tables: each row holds an input and the
 * exact result wanted, and one loop runs the function over the rows and names the failing one. The
 * quoting tables also cover the code that decodes and escapes UTF-8, because QuoteIfNeeded leans
 * on it. The styling table passes the environment as a StyleEnv, so the process's own variables
 * and terminal play no part.
 */
#include "output/output.h"

#include <gtest/gtest.h>

namespace tarnwick::output {
namespace {

TEST(QuoteIfNeeded, Table) {
  struct Case {
    // A std::string rather than a char pointer, because one row holds a NUL byte: built with an
    // explicit length of 5, it keeps the x after the NUL, where a pointer would end the text at
    // "nul".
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
    // The input is printed as it is, so a failing row may put raw control bytes into the test log.
    EXPECT_EQ(QuoteIfNeeded(c.in), c.want) << c.in;
  }
}

// Printability follows the Unicode general category: letters, marks, numbers,
// punctuation and symbols are written as they are; separators, controls, format
// characters, private use and unassigned code points make the text quoted and are
// escaped. Each character sits between two letters so that the cases show both
// decisions: whether the text is quoted, and how the character is written.
TEST(QuoteIfNeeded, UnicodeCategories) {
  struct Case {
    // Only a label for the failure message; the expectation does not depend on it.
    const char* category;
    std::string in;
    std::string want;
  } cases[] = {
      {"Po U+007E", "a~b", "a~b"},
      {"Cc U+0080", "a\xc2\x80z", "\"a\\u0080z\""},
      {"Cc U+0085", "a\xc2\x85z", "\"a\\u0085z\""},
      {"Cc U+009F", "a\xc2\x9fz", "\"a\\u009fz\""},
      {"Zs U+00A0", "a\xc2\xa0z", "\"a\\u00a0z\""},
      {"Po U+00A1", "a\xc2\xa1z", "a\xc2\xa1z"},
      {"Cf U+00AD", "a\xc2\xadz", "\"a\\u00adz\""},
      {"No U+00B2", "a\xc2\xb2z", "a\xc2\xb2z"},
      {"Mn U+0301", "e\xcc\x81z", "e\xcc\x81z"},
      {"Cn U+0378", "a\xcd\xb8z", "\"a\\u0378z\""},
      {"Me U+0488", "a\xd2\x88z", "a\xd2\x88z"},
      {"Cf U+0600", "a\xd8\x80z", "\"a\\u0600z\""},
      {"Mc U+0903", "a\xe0\xa4\x83z", "a\xe0\xa4\x83z"},
      {"Zs U+1680", "a\xe1\x9a\x80z", "\"a\\u1680z\""},
      {"Cf U+180E", "a\xe1\xa0\x8ez", "\"a\\u180ez\""},
      {"Cf U+200D", "a\xe2\x80\x8dz", "\"a\\u200dz\""},
      {"Zl U+2028", "a\xe2\x80\xa8z", "\"a\\u2028z\""},
      {"Zp U+2029", "a\xe2\x80\xa9z", "\"a\\u2029z\""},
      {"Zs U+202F", "a\xe2\x80\xafz", "\"a\\u202fz\""},
      {"Cf U+2060", "a\xe2\x81\xa0z", "\"a\\u2060z\""},
      {"Cn U+2065", "a\xe2\x81\xa5z", "\"a\\u2065z\""},
      {"Nl U+2160", "a\xe2\x85\xa0z", "a\xe2\x85\xa0z"},
      {"Zs U+3000", "a\xe3\x80\x80z", "\"a\\u3000z\""},
      {"Co U+E000", "a\xee\x80\x80z", "\"a\\ue000z\""},
      {"Co U+F8FF", "a\xef\xa3\xbfz", "\"a\\uf8ffz\""},
      {"Lo U+F900", "a\xef\xa4\x80z", "a\xef\xa4\x80z"},
      {"Cn U+FDD0", "a\xef\xb7\x90z", "\"a\\ufdd0z\""},
      {"Cf U+FEFF", "a\xef\xbb\xbfz", "\"a\\ufeffz\""},
      {"Nd U+FF10", "a\xef\xbc\x90z", "a\xef\xbc\x90z"},
      {"So U+FFFD", "a\xef\xbf\xbdz", "a\xef\xbf\xbdz"},
      {"Cn U+FFFE", "a\xef\xbf\xbez", "\"a\\ufffez\""},
      {"Sk U+1F3FB", "a\xf0\x9f\x8f\xbbz", "a\xf0\x9f\x8f\xbbz"},
      {"So U+1F600", "a\xf0\x9f\x98\x80z", "a\xf0\x9f\x98\x80z"},
      {"Cn U+50000", "a\xf1\x90\x80\x80z", "\"a\\U00050000z\""},
      {"Cf U+E0001", "a\xf3\xa0\x80\x81z", "\"a\\U000e0001z\""},
      {"Mn U+E0100", "a\xf3\xa0\x84\x80z", "a\xf3\xa0\x84\x80z"},
      {"Co U+10FFFD", "a\xf4\x8f\xbf\xbdz", "\"a\\U0010fffdz\""},
      {"Cn U+10FFFF", "a\xf4\x8f\xbf\xbfz", "\"a\\U0010ffffz\""},
      {"lone continuation byte", "a\x80z", "\"a\\x80z\""},
      {"truncated sequence", "a\xe2\x82z", "\"a\\xe2\\x82z\""},
      {"encoded surrogate U+D800", "a\xed\xa0\x80z", "\"a\\xed\\xa0\\x80z\""},
      {"above U+10FFFF", "a\xf4\x90\x80\x80z", "\"a\\xf4\\x90\\x80\\x80z\""},
      {"sequence cut by the end", "a\xf0\x9f\x98", "\"a\\xf0\\x9f\\x98\""},
  };
  for (const Case& c : cases) {
    // Prints the label rather than the input, since many of these characters are invisible or not
    // valid text.
    EXPECT_EQ(QuoteIfNeeded(c.in), c.want) << c.category;
  }
}

// Covers the way from an Attr constructor to the finished text, with the attributes in the order
// they were given.
TEST(FormatRecord, AttributesInOrder) {
  // The Error overload stores the error's message; its blanks then cause the quotes.
  EXPECT_EQ(
      FormatRecord("ERROR", "Failed to find tag node", {{"error", Error("tag node not found")}}),
      "ERROR Failed to find tag node error=\"tag node not found\"");
  // The message holds blanks too, yet stays unquoted: the rule applies to keys and values.
  EXPECT_EQ(FormatRecord("ERROR", "deploy.yaml not found in specified parent folder",
                         {{"parent_folder", "api"}}),
            "ERROR deploy.yaml not found in specified parent folder parent_folder=api");
  // Three overloads in one record: a char pointer, an int and a bool. The empty value shows as a
  // pair of quotes, so the key is not left with nothing after its equals sign.
  EXPECT_EQ(FormatRecord("INFO", "x", {{"empty", ""}, {"n", 42}, {"ok", true}}),
            "INFO x empty=\"\" n=42 ok=true");
}

// Pins the layout, including the zero padding of month, hour and second.
TEST(Timestamp, LocalWallClock) {
  // Local time depends on TZ, so the zone is fixed first; otherwise the expected text would hold
  // only on machines set to UTC. The setting stays in place for tests that run later in the same
  // process.
  setenv("TZ", "UTC", 1);
  // Needed because localtime_r, unlike localtime, is not required to read TZ again by itself.
  tzset();
  // 1749707163 is 20251 whole days and 20763 seconds after the epoch; the remainder is 5 h 46 min
  // 3 s.
  EXPECT_EQ(Timestamp(1749707163), "2025/06/12 05:46:03");
}

// Fields a row leaves out keep StyleEnv's defaults, a null pointer or false, so a row without
// stderr_is_terminal describes redirected output. In the near misses, "xterm-mono-256color" does
// not end in "-mono" and so goes on to match "256color".
TEST(DecideStyling, Table) {
  // Short names that keep most rows of the table on one line.
  constexpr Styling kNone = Styling::kNone, k16 = Styling::kBasic16, k256 = Styling::kPalette256;
  struct Case {
    StyleEnv env;
    Styling want;
  } cases[] = {
      // Standard error is not a terminal.
      {{.term = "xterm-256color", .colorterm = "truecolor"}, kNone},
      // The terminal type and COLORTERM.
      {{.stderr_is_terminal = true, .term = "xterm-256color"}, k256},
      {{.stderr_is_terminal = true, .term = "screen-256color"}, k256},
      {{.stderr_is_terminal = true, .term = "xterm-direct"}, k256},
      {{.stderr_is_terminal = true, .term = "xterm-kitty"}, k256},
      {{.stderr_is_terminal = true, .term = "alacritty"}, k256},
      {{.stderr_is_terminal = true, .term = "xterm"}, k16},
      {{.stderr_is_terminal = true, .term = "linux"}, k16},
      {{.stderr_is_terminal = true, .term = "xterm", .colorterm = "truecolor"}, k256},
      {{.stderr_is_terminal = true, .term = "xterm", .colorterm = "24bit"}, k256},
      {{.stderr_is_terminal = true, .term = "xterm", .colorterm = "yes"}, k16},
      {{.stderr_is_terminal = true, .term = "", .colorterm = "truecolor"}, k16},
      {{.stderr_is_terminal = true, .colorterm = "truecolor"}, k16},
      {{.stderr_is_terminal = true}, kNone},
      {{.stderr_is_terminal = true, .term = ""}, kNone},
      // Terminal types without colours, whatever COLORTERM says.
      {{.stderr_is_terminal = true, .term = "dumb"}, kNone},
      {{.stderr_is_terminal = true, .term = "dumb", .colorterm = "truecolor"}, kNone},
      {{.stderr_is_terminal = true, .term = "dumb", .colorterm = "24bit"}, kNone},
      {{.stderr_is_terminal = true, .term = "xterm-mono"}, kNone},
      {{.stderr_is_terminal = true, .term = "xterm-mono", .colorterm = "truecolor"}, kNone},
      {{.stderr_is_terminal = true, .term = "linux-m"}, kNone},
      {{.stderr_is_terminal = true, .term = "linux-m", .colorterm = "yes"}, kNone},
      {{.stderr_is_terminal = true, .term = "vt100"}, kNone},
      {{.stderr_is_terminal = true, .term = "vt100", .colorterm = "truecolor"}, kNone},
      {{.stderr_is_terminal = true, .term = "vt100-nav"}, kNone},
      {{.stderr_is_terminal = true, .term = "vt220"}, kNone},
      {{.stderr_is_terminal = true, .term = "vt220-8bit", .colorterm = "24bit"}, kNone},
      // Near misses of those names still have colours.
      {{.stderr_is_terminal = true, .term = "dumb-ish"}, k16},
      {{.stderr_is_terminal = true, .term = "xterm-mono-256color"}, k256},
      {{.stderr_is_terminal = true, .term = "vt1000"}, k16},
      {{.stderr_is_terminal = true, .term = "vt102"}, k16},
      {{.stderr_is_terminal = true, .term = "putty-vt100"}, k16},
      // NO_COLOR, set and not empty, turns styling off, even where it is forced.
      {{.stderr_is_terminal = true, .term = "xterm-256color", .no_color = "1"}, kNone},
      {{.stderr_is_terminal = true, .term = "xterm-256color", .no_color = ""}, k256},
      {{.no_color = "1", .clicolor_force = "1"}, kNone},
      {{.stderr_is_terminal = true, .term = "xterm", .no_color = "1", .clicolor_force = "1"},
       kNone},
      // CLICOLOR=0 turns it off unless CLICOLOR_FORCE is set to something else than 0.
      {{.stderr_is_terminal = true, .term = "xterm-256color", .clicolor = "0"}, kNone},
      {{.stderr_is_terminal = true, .term = "xterm-256color", .clicolor = "1"}, k256},
      {{.stderr_is_terminal = true, .term = "xterm-256color", .clicolor = ""}, k256},
      {{.stderr_is_terminal = true,
        .term = "xterm-256color",
        .clicolor = "0",
        .clicolor_force = "1"},
       k256},
      {{.stderr_is_terminal = true,
        .term = "xterm-256color",
        .clicolor = "0",
        .clicolor_force = "0"},
       kNone},
      {{.clicolor = "0", .clicolor_force = "1"}, k16},
      // CLICOLOR_FORCE gives the basic colours where there would be none, and
      // keeps what the terminal has otherwise.
      {{.clicolor_force = "1"}, k16},
      {{.clicolor_force = "yes"}, k16},
      {{.clicolor_force = "0"}, kNone},
      {{.clicolor_force = ""}, kNone},
      {{.stderr_is_terminal = true, .term = "dumb", .clicolor_force = "1"}, k16},
      {{.stderr_is_terminal = true,
        .term = "vt220",
        .colorterm = "truecolor",
        .clicolor_force = "1"},
       k16},
      {{.stderr_is_terminal = true, .term = "xterm-256color", .clicolor_force = "1"}, k256},
      {{.stderr_is_terminal = true, .term = "xterm", .clicolor_force = "1"}, k16},
  };
  for (const Case& c : cases) {
    const StyleEnv& e = c.env;
    // Streaming a null char pointer is not allowed, so null becomes the word unset. The quotes
    // make an empty value visible and keep it apart from a missing one.
    auto show = [](const char* v) {
      return v == nullptr ? std::string("unset") : '"' + std::string(v) + '"';
    };
    // Prints the whole environment, because the result comes from several variables together and a
    // row has no name of its own.
    EXPECT_EQ(DecideStyling(e), c.want)
        << "terminal=" << e.stderr_is_terminal << " TERM=" << show(e.term)
        << " COLORTERM=" << show(e.colorterm) << " NO_COLOR=" << show(e.no_color)
        << " CLICOLOR=" << show(e.clicolor) << " CLICOLOR_FORCE=" << show(e.clicolor_force);
  }
}

// The timestamp is passed in as plain text, so "TS" can stand for it and the result does not
// depend on the clock.
TEST(FormatStyled, LabelAloneIsStyled) {
  EXPECT_EQ(FormatStyled("TS", "INFO", "PersistentPreRun", Styling::kNone),
            "TS INFO PersistentPreRun");
  // The reset sequence comes before the blank, so the message is written in the terminal's normal
  // style.
  EXPECT_EQ(FormatStyled("TS", "INFO", "PersistentPreRun", Styling::kPalette256),
            "TS \x1b[1;38;5;86mINFO\x1b[0m PersistentPreRun");
  // Same styling as above with another level: only the palette index differs, 134 instead of 86.
  EXPECT_EQ(FormatStyled("TS", "FATA", "boom", Styling::kPalette256),
            "TS \x1b[1;38;5;134mFATA\x1b[0m boom");
  // With an empty message the blank after the label is left out as well.
  EXPECT_EQ(FormatStyled("TS", "FATA", "", Styling::kNone), "TS FATA");
  // The tab turns into four blanks, not into a jump to the next tab stop.
  EXPECT_EQ(FormatStyled("TS", "FATA", "a\tb", Styling::kNone), "TS FATA a    b");
}

}  // namespace
}  // namespace tarnwick::output
