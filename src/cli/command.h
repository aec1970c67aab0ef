// A general command tree: commands with bool and string flags, mutually
// exclusive flag groups, dispatch, help and usage texts, suggestions for mistyped
// command words, and the built-in `help` and `completion` commands.
// It knows nothing of the program that uses it and writes only through the
// Streams it is given.
//
// The tree is a description: it is built once (AddBuiltinCommands last) and then
// only read. Each dispatch parses its command line into a value of its own
// (cli/args.h), so one tree serves any number of command lines.
#ifndef TARNWICK_CLI_COMMAND_H_
#define TARNWICK_CLI_COMMAND_H_

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/man_page.h"
#include "sys/error.h"

namespace tarnwick::cli {

class Args;
class Command;

// Where the parser writes: each call receives whole text, ready to be written with
// one write.
struct Streams {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// Called with the parsed command line (its command, flag values and positional
// words) and the streams of the dispatch.
using RunFunc = std::function<void(const Args& args, const Streams& streams)>;

struct Flag {
  enum class Type { kBool, kString };

  std::string name;    // long name, without dashes
  char shorthand = 0;  // one-letter form, or 0
  Type type = Type::kBool;
  std::string usage;
  std::string default_value;  // text form: "false"/"true" for bools, the text for strings

  // The flag as error messages name it: "-h, --help", or "--name" without a
  // one-letter form.
  std::string DisplayName() const;
  // What help texts add after the usage text: " (default %q)" for a string flag
  // with a non-empty default, " (default true)" for a bool flag that is on by
  // default, else nothing.
  std::string DefaultSuffix() const;
};

// Whether a command's flags include its help flag. Dispatch gives the target its
// help flag before it parses the flags, so the texts of a command list it; the
// search for the target does not know it yet.
enum class HelpFlag { kExcluded, kIncluded };

// The flags that one command line may name on a command: the declared ones and,
// when included, the help flag. A view: the command must outlive it.
class FlagSet {
 public:
  FlagSet(const Command& cmd, HelpFlag help);

  const Flag* Find(std::string_view name) const;
  // The flag whose one-letter form is `letter`; null for 0.
  const Flag* FindShorthand(char letter) const;
  // Declaration order, the help flag last.
  std::vector<const Flag*> All() const;
  // By long name bytewise, as help texts list them.
  std::vector<const Flag*> Sorted() const;
  bool empty() const { return declared_.empty() && help_ == nullptr; }

 private:
  std::span<const Flag> declared_;
  const Flag* help_;  // null when excluded or declared by the command itself
};

class Command {
 public:
  Command(std::string use, std::string short_description, std::string long_description = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Record fields.
  const std::string use;                   // first word is the name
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
  const Command* Parent() const { return parent_; }
  const Command& Root() const;
  // In the order in which they were attached.
  std::span<const Command* const> Children() const { return {children_.data(), children_.size()}; }
  bool Runnable() const { return static_cast<bool>(run); }
  // The child whose name is exactly `name` (hidden ones included), or null.
  const Command* FindChild(std::string_view name) const;

  // Attaches `child` (not owned; it must outlive the tree). Children keep the order
  // in which they were attached.
  void AddCommand(Command* child);
  // Attaches a child that this command owns from now on, and returns it.
  Command& AddOwnedCommand(std::unique_ptr<Command> child);

  // Declares local flags. `shorthand` 0: none.
  void BoolFlag(std::string name, char shorthand, std::string usage, bool default_value = false);
  void StringFlag(std::string name, char shorthand, std::string usage,
                  std::string default_value = "");
  // At most one of `names` may be set on one command line.
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);

  // The declared flags, in declaration order.
  std::span<const Flag> Flags() const { return flags_; }
  const std::vector<std::vector<std::string>>& ExclusiveGroups() const { return exclusive_; }
  // The help flag dispatch gives the command: bool "help", one-letter form "h"
  // unless a declared flag has it, usage "help for <name>". Null when the command
  // declares a flag named "help" itself, which then serves.
  const Flag* ImplicitHelpFlag() const;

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

  // Texts of this command as the parser writes them. A help text always lists the
  // help flag; a usage text lists it when `help` includes it.
  std::string HelpText() const;
  std::string UsageText(HelpFlag help = HelpFlag::kIncluded) const;
  // The lines under "Usage:", without indentation: the use line when the command
  // is runnable, then "<path> [command]" when it has available children.
  std::vector<std::string> UsageLines(HelpFlag help = HelpFlag::kIncluded) const;
  // Parent path, a blank and the use text, then " [flags]" when the command has flags
  // and does not disable it.
  std::string UseLine(HelpFlag help = HelpFlag::kIncluded) const;

 private:
  // The "Available Commands:" block, or nothing.
  std::string CommandsBlock() const;
  // The "Flags:" block, or nothing.
  std::string FlagsBlock(HelpFlag help) const;
  void DeclareFlag(Flag flag);

  Command* parent_ = nullptr;
  std::vector<Command*> children_;
  std::vector<std::unique_ptr<Command>> owned_;
  std::vector<Flag> flags_;
  std::vector<std::vector<std::string>> exclusive_;
  Flag help_flag_;
  bool declares_help_ = false;  // a declared flag is named "help"
  bool is_help_command_ = false;
};

// Attaches the built-in `help` command and then `completion` with one child per
// shell to `root`. Call it once, when the program's own commands are attached:
// attachment order is the order of suggestions.
void AddBuiltinCommands(Command& root);

// Hooks a program gives to Execute.
struct ExecuteOptions {
  Streams streams;
  // Run once, just before a runnable command's checks and run action, with that
  // command (see Command::reserves_stdout).
  std::vector<std::function<void(const Command& target)>> initializers;
  // The program's own parts of its manual page (cli/man_page.h). When set, the
  // hidden request "__manual" writes the page on the output stream.
  std::function<Manual()> manual;
};

// Dispatches `words` (the words after the program name) on the tree under `root`:
// parses them, shows help or checks them and calls the target's run action.
// Succeeds when help was shown or the run action returned. Fails, with the
// parser's message, after writing its "Error: " text on the error stream; the
// caller then ends with status 1.
Result<void> Execute(const Command& root, const std::vector<std::string>& words,
                     const ExecuteOptions& options);

}  // namespace tarnwick::cli

#endif  // TARNWICK_CLI_COMMAND_H_
