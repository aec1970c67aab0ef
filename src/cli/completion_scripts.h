// The completion scripts, one for each shell: each sends the words typed so far
// to the program's completion request (cli/completion.h) and offers what it
// answers.
#ifndef TARNWICK_CLI_COMPLETION_SCRIPTS_H_
#define TARNWICK_CLI_COMPLETION_SCRIPTS_H_

#include <string>
#include <string_view>

namespace tarnwick::cli {

// The scripts for the program named `program`. Without descriptions the
// candidates are offered by name only.
std::string BashScript(std::string_view program, bool descriptions);
std::string ZshScript(std::string_view program, bool descriptions);
std::string FishScript(std::string_view program, bool descriptions);
std::string PowerShellScript(std::string_view program, bool descriptions);

}  // namespace tarnwick::cli

#endif  // TARNWICK_CLI_COMPLETION_SCRIPTS_H_
