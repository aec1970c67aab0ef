// How the words of a command line read against the flags of one command: as
// positional words, as the "--" that ends the flags, or as flag words naming flags
// with their values. The parser, the search for the target command and shell
// completion all read words this way.
//
// A long flag is "--name", "--name=value" or "--name value"; a group of one-letter
// flags follows a single dash ("-vp9", "-vp 9", "-v=false"). A bool flag named
// alone takes no value; any other flag takes the rest of its word after an
// optional "=", or else the next word (a letter of more than one byte, which no
// one-letter form can be, takes only the rest of its word). A flag the command does not have is
// read as one that takes a value: the parser rejects it anyway, while the search and completion
// must guess, and a flag's value is the likelier guess.
#ifndef TARNWICK_CLI_TOKENIZER_H_
#define TARNWICK_CLI_TOKENIZER_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace tarnwick::cli {

// One flag named in a flag word.
struct FlagUse {
  std::string_view name;       // as typed: the long name without "=value", or the letter
  bool shorthand = false;      // named by a one-letter form
  const Flag* flag = nullptr;  // null: the command has no such flag
  bool value_missing = false;  // it takes the next word, and there is none
  // Its value: after "=", the rest of a group, or the next word. None for a bool
  // flag named alone and for a missing value.
  std::optional<std::string_view> value;
};

struct Token {
  enum class Kind { kPositional, kDashes, kFlags };

  Kind kind = Kind::kPositional;
  std::size_t at = 0;         // index of its word
  std::size_t end = 0;        // index of the first word after the token
  bool bad_syntax = false;    // a word beginning "---" or "--="
  bool takes_next = false;    // its last flag takes the next word (or misses it)
  std::vector<FlagUse> uses;  // kFlags: the flags named, in order
};

// Reads the word at `at` (< words.size()); a flag that takes the next word takes
// it into the token. The views point into `words`.
Token ReadToken(const FlagSet& flags, std::span<const std::string> words, std::size_t at);

// All of `words`, read token by token.
struct Reading {
  std::vector<Token> flag_words;        // in order
  std::vector<std::string> positional;  // the words after a "--" included
  bool after_dashes = false;            // a "--" ended the flags
  bool awaits_value = false;            // the last word is a flag that takes the next word
};
Reading ReadWords(const FlagSet& flags, std::span<const std::string> words);

}  // namespace tarnwick::cli

#endif  // TARNWICK_CLI_TOKENIZER_H_
