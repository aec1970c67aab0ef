// Shell completion: the `completion` command with one child per shell, whose run
// actions write a script, and the hidden request command those scripts call.
//
// Request protocol. A script runs
//   <program> __complete <word>... <current>
// with the words typed after the program name up to the cursor, the last one being
// the (possibly empty) word under completion. The answer on standard output is one
// candidate per line, the candidate followed by a tab and its one-line description
// when it has one, and then exactly one directive line: ":files" when the shell may
// offer file names instead (a flag value, a positional word), ":nofiles" when the
// candidates are all there is. Scripts take the last line as the directive.
#ifndef TARNWICK_CLI_COMPLETION_H_
#define TARNWICK_CLI_COMPLETION_H_

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace tarnwick::cli {

inline constexpr std::string_view kCompletionRequest = "__complete";

// Attaches `completion` and its bash, zsh, fish and powershell children to `root`
// (AddBuiltinCommands does) unless it has a `completion` child of its own. Their
// run actions write the script on the output stream.
void AddCompletionCommands(Command& root);

// The answer to a completion request for `words` (see above).
std::string CompletionCandidates(const Command& root, const std::vector<std::string>& words);

}  // namespace tarnwick::cli

#endif  // TARNWICK_CLI_COMPLETION_H_
