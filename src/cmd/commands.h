// The program's command records and the process-wide values of a run. They are
// set once at start-up (or by the parser) and only read afterwards.
#ifndef TARNWICK_CMD_COMMANDS_H_
#define TARNWICK_CMD_COMMANDS_H_

#include <string>

#include "cli/command.h"

namespace tarnwick::cmd {

extern cli::Command rootCmd;
extern cli::Command TagCmd;
extern cli::Command bumpCmd;
extern cli::Command updateCmd;
extern cli::Command versionCmd;

// The data directory: the home directory joined with ".local/share/tarnwick".
extern std::string ConfigDir;

// Each sets up its own records: run actions, flags and children. Called once at
// start-up, before dispatch.
void SetUpTagCommands();     // attaches bump to tag, declares the bump options
void SetUpUpdateCommand();   // the update run action
void SetUpVersionCommand();  // the version run action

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
