// What the program's commands do, and the process-wide values of a run. The
// values are set once at start-up and only read afterwards.
#ifndef TARNWICK_CMD_COMMANDS_H_
#define TARNWICK_CMD_COMMANDS_H_

#include <string>

#include "cli/command.h"
#include "cmd/command_tree.h"
#include "sys/error.h"

namespace tarnwick::cmd {

// The data directory: the home directory joined with ".local/share/tarnwick".
extern std::string ConfigDir;

// The data directory's path (sys::HomeDir() joined with ".local/share/tarnwick"),
// or HomeDir's failure. Nothing is made.
Result<std::string> DataDirPath();

// The run actions of the program's own commands.
void RunBump(const BumpOptions& options);
void RunUpdate();
void RunVersion();

// The parts of the manual page that the command tree does not hold: the date and
// version in its footer, ENVIRONMENT, FILES and EXIT STATUS.
cli::Manual ProgramManual();

// The configuration bootstrap: the run's only pre-run initializer, given the
// command about to run. Its console lines go to standard output, or to standard
// error when `target` reserves standard output for what it writes (a completion
// script). May end the process with status 1.
void initConfig(const cli::Command& target);

}  // namespace tarnwick::cmd

#endif  // TARNWICK_CMD_COMMANDS_H_
