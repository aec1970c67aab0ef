// The parser's steps below Execute, exposed for the built-in commands and tests.
#ifndef TARNWICK_CLI_DISPATCH_H_
#define TARNWICK_CLI_DISPATCH_H_

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/command.h"
#include "sys/error.h"

namespace tarnwick::cli {

// Where a command line leads. `rest` is the words with the command words that led
// to `target` taken out. `unknown_word` is set when the search stopped at the root
// although a command word remained there.
struct Target {
  const Command* target = nullptr;
  std::vector<std::string> rest;
  std::optional<std::string> unknown_word;
};

// Finds the target command for `words`, starting at `root`: the first command word
// (a word not beginning with "-", looked for up to "--") that names a child moves
// the search to that child. Flag words are read as the parser reads them, without
// the help flag, except that only the plain forms "--name" and "-x" take the next
// word here, and when at most one word follows such a flag the look ends.
Target FindTarget(const Command& root, std::vector<std::string> words);

// Parses the flags of `cmd` (its help flag included) out of `words`: flags
// anywhere, "--" ends them. Fails with the parser's message for the first word
// that cannot be taken.
Result<Args> ParseFlags(const Command& cmd, std::span<const std::string> words);

// Fails with the message for the first mutually exclusive group of the command (in
// order of the groups' names) of which more than one flag appeared.
Result<void> CheckFlagGroups(const Args& args);

// The suggestion block for an unknown command word under `cmd`: empty, or
// "\n\nDid you mean this?\n" and a tab, a name and a line feed per suggestion.
std::string Suggestions(const Command& cmd, const std::string& word);

}  // namespace tarnwick::cli

#endif  // TARNWICK_CLI_DISPATCH_H_
