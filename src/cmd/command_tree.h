// The program's command tree: the root with `tag` > `bump`, `update` and
// `version`, then the built-in `help` and `completion`. The tree describes the
// commands; what the program's own commands do is handed to the builder, so that
// a test or a fuzz target can build this very tree with actions that only record.
#ifndef TARNWICK_CMD_COMMAND_TREE_H_
#define TARNWICK_CMD_COMMAND_TREE_H_

#include <memory>
#include <string>

#include "cli/args.h"
#include "cli/command.h"

namespace tarnwick::cmd {

// What the program's own commands do.
struct CommandActions {
  cli::RunFunc persistentPreRun;  // the root's: before every runnable command
  cli::RunFunc bump;
  cli::RunFunc update;
  cli::RunFunc version;
};

// Builds the tree, in the attachment order that suggestions follow. It is only
// read afterwards, by any number of dispatches.
std::unique_ptr<cli::Command> NewRootCmd(CommandActions actions);

// The options of `tag bump`.
struct BumpOptions {
  bool major = false;
  bool minor = false;
  bool patch = false;
  std::string prerelease;
  bool push = false;
  std::string velmoraDeploy;  // --hd: the folder whose deploy file receives the tag

  bool operator==(const BumpOptions&) const = default;
};

// The options of a command line parsed for `tag bump`.
BumpOptions BumpOptionsFrom(const cli::Args& args);

}  // namespace tarnwick::cmd

#endif  // TARNWICK_CMD_COMMAND_TREE_H_
