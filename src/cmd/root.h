// The run sequence of every tarnwick run.
#ifndef TARNWICK_CMD_ROOT_H_
#define TARNWICK_CMD_ROOT_H_

namespace tarnwick::cmd {

// Computes ConfigDir, assembles the command tree, opens the store, dispatches the
// command line and closes the store. Returns only after a successful dispatch;
// every failure ends the process with status 1 inside it.
void Execute(int argc, char** argv);

}  // namespace tarnwick::cmd

#endif  // TARNWICK_CMD_ROOT_H_
