// The parser's steps below Execute, exposed for the built-in commands and tests.
#ifndef TARNWICK_CLI_PARSE_H_
#define TARNWICK_CLI_PARSE_H_

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace tarnwick::cli {

// Where a command line leads. `rest` is the words with the command words that led
// to `target` taken out. `unknown_word` is set when the search stopped at the root
// although a command word remained there.
struct Target {
  Command* target = nullptr;
  std::vector<std::string> rest;
  std::optional<std::string> unknown_word;
};

// Finds the target command for `words`, starting at `root`: the first command word
// (a word not beginning with "-", looked for up to "--") that names a child moves
// the search to that child. A flag word without "=" that is "--name" or "-x" and
// does not name a bool flag of the current command is taken to need a value: the
// word after it is passed over, and when at most one word follows it the look ends.
Target FindTarget(Command& root, std::vector<std::string> words);

// Parses the flags of `cmd` out of `words` (flags anywhere; "--" ends them) and
// sets their variables. Returns the positional words, or the parser's message
// for the first word that cannot be taken.
std::expected<std::vector<std::string>, std::string> ParseFlags(
    Command& cmd, const std::vector<std::string>& words);

// The message for the first mutually exclusive group of `cmd` (in order of the
// groups' names) of which more than one flag appeared, or nullopt.
std::optional<std::string> CheckFlagGroups(const Command& cmd);

// The suggestion block for an unknown command word under `cmd`: empty, or
// "\n\nDid you mean this?\n" and a tab, a name and a line feed per suggestion.
std::string Suggestions(const Command& cmd, const std::string& word);

}  // namespace tarnwick::cli

#endif  // TARNWICK_CLI_PARSE_H_
