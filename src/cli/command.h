// A general command tree: commands with bool and string flags, mutually
// exclusive flag groups, dispatch, help and usage texts, suggestions for mistyped
// command words, and the built-in `help` and `completion` commands.
// It knows nothing of the program that uses it and writes only through the
// Streams it is given.
#ifndef TARNWICK_CLI_COMMAND_H_
#define TARNWICK_CLI_COMMAND_H_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/manual.h"

namespace tarnwick::cli {

class Command;

// Called with the command that runs and the positional words left after the flags.
using RunFunc = std::function<void(Command& cmd, const std::vector<std::string>& args)>;

// Where the parser writes: each call receives whole text, ready to be written with
// one write.
struct Streams {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

struct Flag {
  enum class Type { kBool, kString };

  std::string name;    // long name, without dashes
  char shorthand = 0;  // one-letter form, or 0
  Type type = Type::kBool;
  std::string usage;
  std::string default_value;  // text form: "false"/"true" for bools, the text for strings
  bool* bool_value = nullptr;
  std::string* string_value = nullptr;
  bool changed = false;  // appeared on the command line, whatever its value

  // The flag as error messages name it: "-h, --help", or "--name" without a
  // one-letter form.
  std::string DisplayName() const;
  // What help texts add after the usage text: " (default %q)" for a string flag
  // with a non-empty default, " (default true)" for a bool flag that is on by
  // default, else nothing.
  std::string DefaultSuffix() const;
};

class Command {
 public:
  Command(std::string use, std::string short_description, std::string long_description = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Record fields.
  std::string use;                         // first word is the name
  std::string short_description;           // one line, shown in command lists
  std::string long_description;            // head of the command's own help; may be empty
  RunFunc run;                             // empty: the command is not runnable
  RunFunc persistent_pre_run;              // applies to this command and every one below it
  bool hidden = false;                     // never listed, never suggested
  bool no_positional_args = false;         // a positional word is "unknown command"
  bool disable_flags_in_use_line = false;  // leave " [flags]" out of the usage line
  // Standard output carries only what the run action writes (a completion script
  // that a shell reads): the initializers must write their messages to standard
  // error instead.
  bool reserves_stdout = false;

  std::string Name() const;
  // Names from the root down, joined by blanks.
  std::string Path() const;
  Command* Parent() const { return parent_; }
  Command& Root();
  const std::vector<Command*>& Children() const { return children_; }
  bool Runnable() const { return static_cast<bool>(run); }
  // The child whose name is exactly `name` (hidden ones included), or null.
  Command* FindChild(std::string_view name) const;

  // Attaches `child` (not owned; it must outlive the tree). Children keep the order
  // in which they were attached.
  void AddCommand(Command* child);
  // Attaches a child that this command owns from now on.
  Command* AddOwnedCommand(std::unique_ptr<Command> child);

  // Declares local flags bound to caller-owned variables, which are set to the
  // default at once. `shorthand` 0: none.
  void BoolFlag(bool* target, std::string name, char shorthand, std::string usage,
                bool default_value = false);
  void StringFlag(std::string* target, std::string name, char shorthand, std::string usage,
                  std::string default_value = "");
  // A bool flag whose variable the command owns; returns it.
  bool* OwnedBoolFlag(std::string name, char shorthand, std::string usage);
  // At most one of `names` may be set on one command line.
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);

  const Flag* FindFlag(std::string_view name) const;
  Flag* FindFlag(std::string_view name);
  const Flag* FindShorthand(char letter) const;
  Flag* FindShorthand(char letter);
  const std::vector<Flag>& Flags() const { return flags_; }
  const std::vector<std::vector<std::string>>& ExclusiveGroups() const { return exclusive_; }

  // Gives the command its bool flag "help"/"h" ("help for <name>") unless it has a
  // flag of that name already. Returns the flag's variable.
  bool* EnsureHelpFlag();

  // The streams of the dispatch in progress, kept by the root (Execute sets them);
  // the built-in commands write through them.
  const Streams& RunStreams() { return Root().streams_; }
  void SetRunStreams(Streams streams) { streams_ = std::move(streams); }

  // True for the built-in `help` command, which command lists always show.
  bool IsHelpCommand() const { return is_help_command_; }
  void MarkAsHelpCommand() { is_help_command_ = true; }
  // Shown in command lists and offered as a suggestion: not hidden, and runnable or
  // with a listed child of its own. (The help command is not counted here.)
  bool IsAvailable() const;
  bool HasAvailableChildren() const;
  // The children that command lists show (the available ones and the help
  // command), sorted by name bytewise.
  std::vector<const Command*> ListedChildren() const;
  std::vector<Command*> ListedChildren();
  // The local flags sorted by long name bytewise, as help texts list them.
  std::vector<const Flag*> SortedFlags() const;

  // Texts of this command as the parser writes them.
  std::string HelpText() const;
  std::string UsageText() const;
  // The lines under "Usage:", without indentation: the use line when the command
  // is runnable, then "<path> [command]" when it has available children.
  std::vector<std::string> UsageLines() const;
  // Parent path, a blank and the use text, then " [flags]" when the command has flags
  // and does not disable it.
  std::string UseLine() const;

 private:
  Command* parent_ = nullptr;
  std::vector<Command*> children_;
  std::vector<std::unique_ptr<Command>> owned_;
  std::vector<Flag> flags_;
  std::vector<std::vector<std::string>> exclusive_;
  bool help_value_ = false;       // target of the help flag
  std::deque<bool> owned_bools_;  // targets of OwnedBoolFlag; a deque keeps them in place
  Streams streams_;
  bool is_help_command_ = false;
};

// Hooks a program gives to Execute.
struct ExecuteOptions {
  Streams streams;
  // Run once, just before a runnable command's checks and run action, with that
  // command (see Command::reserves_stdout).
  std::vector<std::function<void(const Command& target)>> initializers;
  // The program's own parts of its manual page (cli/manual.h). When set, the
  // hidden request "__manual" writes the page on the output stream.
  std::function<Manual()> manual;
};

// Dispatches `args` (the words after the program name) on the tree under `root`,
// attaching the built-in `help` and `completion` commands first (once per tree).
// Returns true when dispatch succeeded (help shown, or the run action returned) and
// false when it failed after writing its "Error: " text; the caller then ends with
// status 1.
bool Execute(Command& root, const std::vector<std::string>& args, const ExecuteOptions& options);

}  // namespace tarnwick::cli

#endif  // TARNWICK_CLI_COMMAND_H_
