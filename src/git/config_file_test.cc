/*
 * Checks the parser and the value conversions on short texts held in memory, so no configuration
 * file is needed. Variables flattens a parse into a list of strings, with a failure as its last
 * entry, which lets one table cover accepted and refused syntax alike. The remaining tests call
 * ParseConfig with a failing visitor, and ConfigBool and ConfigInt directly, comparing error
 * messages word for word; a change of wording in the code therefore has to be made here too.
 */
#include "git/config_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::git {
namespace {

// Each variable as "key=value", or "key" alone for a name without "=".
std::vector<std::string> Variables(std::string_view text) {
  std::vector<std::string> seen;
  Result<void> parsed =
      ParseConfig(text, "cfg", [&](std::string_view key, const std::optional<std::string>& value) {
        // A name without "=" gives "a.b" and an empty value gives "a.b=", so the two cases stay
        // distinguishable in the expected lists.
        seen.push_back(std::string(key) + (value ? "=" + *value : ""));
        return Result<void>();
      });
  // The error follows what was already collected, so a row that lists only an error also proves
  // that no variable was delivered before it.
  if (!parsed) seen.push_back("error: " + parsed.error().message());
  return seen;
}

TEST(ParseConfig, SyntaxAsGitReadsIt) {
  struct Row {
    const char* what;
    std::string text;
    std::vector<std::string> variables;
  };
  // The line numbers in the error rows matter as much as the refusal. For the unclosed quote, the
  // line end after "1 has already been read and the count stands at 3, so the expected 2 holds
  // only if the parser steps back by one.
  const Row rows[] = {
      {"sections and names in lower case",
       "[Core]\n\tRepositoryFormatVersion = 1\n",
       {"core.repositoryformatversion=1"}},
      {"subsection kept as written, escapes in it",
       "[remote \"Or\\\"ig\"]\n\turl = x\n",
       {"remote.Or\"ig.url=x"}},
      {"old subsection form, lower case", "[Extensions.NoOp]\nA=1\n", {"extensions.noop.a=1"}},
      {"a name alone", "[extensions]\n\tnoop\n", {"extensions.noop"}},
      {"empty value", "[a]\nb =\n", {"a.b="}},
      {"comments",
       "# top\n; also\n[a] # here\nb = 1 ; after\nc = \"x # kept\"\n",
       {"a.b=1", "a.c=x # kept"}},
      {"each blank or tab inside kept as a blank, outside dropped",
       "[a]\nb =  x \t y  \n",
       {"a.b=x   y"}},
      {"quoted blanks kept", "[a]\nb = \" x \"\n", {"a.b= x "}},
      {"escapes", "[a]\nb = 1\\t2\\n3\\\\4\\\"5\\b\n", {"a.b=1\t2\n3\\4\"5\b"}},
      {"continued line", "[a]\nb = one\\\n  two\n", {"a.b=one  two"}},
      {"carriage returns", "[a]\r\nb = 1\r\n", {"a.b=1"}},
      {"byte order mark", "\xef\xbb\xbf[a]\nb = 1\n", {"a.b=1"}},
      {"last line without its end", "[a]\nb = 1", {"a.b=1"}},
      {"section header and variable on one line", "[a] b = 1\n", {"a.b=1"}},
      {"unknown escape", "[a]\nb = 1\\x\n", {"error: bad config line 2 in file cfg"}},
      {"unclosed quote", "[a]\nb = \"1\nc = 2\n", {"error: bad config line 2 in file cfg"}},
      {"unclosed header", "[a\nb = 1\n", {"error: bad config line 1 in file cfg"}},
      {"header at the end", "[a", {"error: bad config line 1 in file cfg"}},
      {"unclosed subsection", "[a \"b\nc = 1\n", {"error: bad config line 1 in file cfg"}},
      {"name outside a section", "b = 1\n", {"error: bad config line 1 in file cfg"}},
      {"name beginning with a digit", "[a]\n1b = 1\n", {"error: bad config line 2 in file cfg"}},
      {"no = after the name", "[a]\nb c\n", {"error: bad config line 2 in file cfg"}},
      {"bad character in a section", "[a/b]\n", {"error: bad config line 1 in file cfg"}},
  };
  for (const Row& row : rows) {
    // Names the row in a failure's output, since the comparison below is the same line for each of
    // them.
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Variables(row.text), row.variables);
  }
}

// The text holds two variables, b and c, and the visitor refuses the first. A count of 1 shows
// that c was not visited, and the bare "stop" shows that the visitor's error comes through without
// a line number or file name added.
TEST(ParseConfig, VisitorErrorEndsTheReading) {
  int calls = 0;
  Result<void> parsed =
      ParseConfig("[a]\nb\nc\n", "cfg", [&](std::string_view, const std::optional<std::string>&) {
        ++calls;
        return Result<void>(Fail("stop"));
      });
  // ASSERT rather than EXPECT, because the next line reads the error, which is there only after a
  // failure.
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "stop");
  EXPECT_EQ(calls, 1);
}

TEST(ConfigValues, BooleansAndNumbers) {
  // The words are given in mixed case to show that case is ignored; "1", "2k" and "0" match no
  // word and are decided by ConfigInt.
  for (auto [text, expected] :
       std::vector<std::pair<std::optional<std::string>, bool>>{{std::nullopt, true},
                                                                {"TRUE", true},
                                                                {"yes", true},
                                                                {"On", true},
                                                                {"1", true},
                                                                {"2k", true},
                                                                {"", false},
                                                                {"false", false},
                                                                {"No", false},
                                                                {"off", false},
                                                                {"0", false}}) {
    // A failed conversion falls back to the opposite of the expected value, so an error cannot
    // pass for a correct answer.
    EXPECT_EQ(ConfigBool("a.b", text).value_or(!expected), expected) << text.value_or("(none)");
  }
  EXPECT_EQ(ConfigBool("a.b", "maybe").error().message(),
            "bad boolean config value 'maybe' for 'a.b'");

  // The prefix picks the base: "0x10" is hexadecimal and gives 16, "010" is octal and gives 8. The
  // units multiply by powers of 1024, in either case, so "2M" is 2 << 20.
  for (auto [text, expected] :
       std::vector<std::pair<std::string, int64_t>>{{"1", 1},
                                                    {"-1", -1},
                                                    {"0x10", 16},
                                                    {"010", 8},
                                                    {"1k", 1024},
                                                    {"2M", 2 << 20},
                                                    {"1g", int64_t{1} << 30}}) {
    // -99 is none of the expected numbers, so a failed conversion shows up as a mismatch.
    EXPECT_EQ(ConfigInt("a.b", text, "f").value_or(-99), expected) << text;
  }
  EXPECT_EQ(ConfigInt("a.b", "one", "f").error().message(),
            "bad numeric config value 'one' for 'a.b' in file f: invalid unit");
  // A name without "=" is true as a boolean but no number at all; the message shows it as an empty
  // value.
  EXPECT_EQ(ConfigInt("a.b", std::nullopt, "f").error().message(),
            "bad numeric config value '' for 'a.b' in file f: invalid unit");
  EXPECT_EQ(ConfigInt("a.b", "1kb", "f").error().message(),
            "bad numeric config value '1kb' for 'a.b' in file f: invalid unit");
  // Two ways to be out of range: this number is too large for strtoll itself, while the one below
  // fits in 64 bits and overflows only when multiplied by 1 << 30.
  EXPECT_EQ(ConfigInt("a.b", "9999999999999999999", "f").error().message(),
            "bad numeric config value '9999999999999999999' for 'a.b' in file f: out of range");
  EXPECT_EQ(ConfigInt("a.b", "9000000000000000g", "f").error().message(),
            "bad numeric config value '9000000000000000g' for 'a.b' in file f: out of range");
}

}  // namespace
}  // namespace tarnwick::git
