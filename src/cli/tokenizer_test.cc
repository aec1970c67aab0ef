/*
 * Checks how command-line words are split into tokens, with one small command as the flag set.
 * Describe turns a token into a line of text, so that a table row can state its kind, its end and
 * its flag uses at once. ReadToken is tested on the first word of each list, and ReadWords on
 * whole lists, where tokens that take two words must not be read twice.
 */
#include "cli/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::cli {
namespace {

// A command with a bool -v/--verbose and a string -p/--port.
class Serve {
 public:
  // One bool and one string flag are enough for both value rules: the first stands alone, the
  // second needs a value.
  Serve() {
    cmd.BoolFlag("verbose", 'v', "log more");
    cmd.StringFlag("port", 'p', "port to listen on");
  }
  FlagSet Flags() const { return FlagSet(cmd, HelpFlag::kIncluded); }

  Command cmd{"serve", "Serve files"};
};

// A token in short: the kind, the index after it, and per flag use its name,
// "?" when the command has no such flag, then "=value", " alone" or " missing".
std::string Describe(const Token& token) {
  std::string out;
  switch (token.kind) {
    case Token::Kind::kPositional:
      out = "positional";
      break;
    case Token::Kind::kDashes:
      out = "dashes";
      break;
    case Token::Kind::kFlags:
      out = token.bad_syntax ? "bad" : "flags";
      break;
  }
  out += " end " + std::to_string(token.end);
  for (const FlagUse& use : token.uses) {
    out += ", ";
    out += use.name;
    if (use.flag == nullptr) out += '?';
    // A missing value has to be tested first: such a use holds no value either and would be
    // described as "alone".
    if (use.value_missing) {
      out += " missing";
    } else if (use.value) {
      out += '=';
      out += *use.value;
    } else {
      out += " alone";
    }
  }
  if (token.takes_next) out += ", takes next";
  return out;
}

TEST(ReadTokenTest, OneReadingOfFlagWords) {
  // In "-vp" "9" the bool v lets the group go on, and p, with nothing left in its word, takes "9",
  // so the end is 2. In "-pv" the p takes "v" as its value, so v is not read as a flag. A value
  // may look like a flag: "--port" takes "-v". The byte \xff counts as a single letter and can
  // take the next word, unlike the two-byte character above it.
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"x"}, "positional end 1"},
      {{"-"}, "positional end 1"},
      {{"--", "-v"}, "dashes end 1"},
      {{"--verbose", "x"}, "flags end 1, verbose alone"},
      {{"--verbose=0", "x"}, "flags end 1, verbose=0"},
      {{"--port", "9"}, "flags end 2, port=9, takes next"},
      {{"--port", "-v"}, "flags end 2, port=-v, takes next"},
      {{"--port"}, "flags end 1, port missing, takes next"},
      {{"--port="}, "flags end 1, port="},
      // A flag the command does not have is read as one that takes a value.
      {{"--nope", "x"}, "flags end 2, nope?=x, takes next"},
      {{"---x", "y"}, "bad end 2, -x?=y, takes next"},
      {{"--=x", "y"}, "bad end 1, ?=x"},
      {{"-v", "x"}, "flags end 1, v alone"},
      {{"-vp", "9"}, "flags end 2, v alone, p=9, takes next"},
      {{"-vp9", "x"}, "flags end 1, v alone, p=9"},
      {{"-pv", "x"}, "flags end 1, p=v"},
      {{"-v=F", "x"}, "flags end 1, v=F"},
      {{"-vx", "y"}, "flags end 2, v alone, x?=y, takes next"},
      {{"-xv", "y"}, "flags end 1, x?=v"},
      // No one-letter form has more than one byte: it takes only its own word.
      {{"-\xc3\xa9", "y"}, "flags end 1, \xc3\xa9?="},
      {{"-\xff", "y"}, "flags end 2, \xff?=y, takes next"},
  };
  Serve serve;
  for (const Case& c : cases) {
    // The token's views point into c.words, which outlives this statement, and Describe copies
    // what it needs into its own string.
    EXPECT_EQ(Describe(ReadToken(serve.Flags(), c.words, 0)), c.want)
        << testing::PrintToString(c.words);
  }
}

TEST(ReadTokenTest, TheHelpFlagOnlyWhenIncluded) {
  Serve serve;
  const std::vector<std::string> words{"-h", "x"};
  EXPECT_EQ(Describe(ReadToken(serve.Flags(), words, 0)), "flags end 1, h alone");
  // Without the help flag, h is unknown and is taken to need a value, so the same words now end at
  // 2 instead of 1.
  EXPECT_EQ(Describe(ReadToken(FlagSet(serve.cmd, HelpFlag::kExcluded), words, 0)),
            "flags end 2, h?=x, takes next");
}

TEST(ReadWordsTest, PositionalWordsDashesAndAMissingValue) {
  // Only the first "--" is dropped; a later one is positional. After "--port" it is that flag's
  // value, so it does not end the flags. Taken words are skipped: "9" after "-p" is not
  // positional. A value can be missing only at the last word, as in "-vp", where the p still
  // waits.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> positional;
    std::size_t flag_words;
    bool after_dashes, awaits_value;
  } cases[] = {
      {{}, {}, 0, false, false},
      {{"a", "-p", "9", "b", "-v"}, {"a", "b"}, 2, false, false},
      {{"a", "--", "-v", "--", "b"}, {"a", "-v", "--", "b"}, 0, true, false},
      {{"-v", "--port"}, {}, 2, false, true},
      {{"-vp"}, {}, 1, false, true},
      {{"--nope"}, {}, 1, false, true},
      {{"--port", "--"}, {}, 1, false, false},
  };
  Serve serve;
  for (const Case& c : cases) {
    Reading reading = ReadWords(serve.Flags(), c.words);
    EXPECT_EQ(reading.positional, c.positional) << testing::PrintToString(c.words);
    EXPECT_EQ(reading.flag_words.size(), c.flag_words) << testing::PrintToString(c.words);
    EXPECT_EQ(reading.after_dashes, c.after_dashes) << testing::PrintToString(c.words);
    EXPECT_EQ(reading.awaits_value, c.awaits_value) << testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace tarnwick::cli
