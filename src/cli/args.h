// A command line parsed against a command tree: the command it names, the value
// of each of that command's flags, which flags appeared, and the positional words.
// It is a plain value of its own; parsing changes nothing in the tree.
#ifndef TARNWICK_CLI_ARGS_H_
#define TARNWICK_CLI_ARGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace tarnwick::cli {

class Args {
 public:
  // Every flag of `command` (its help flag included) at its default, nothing set,
  // no positional word. `command` must outlive the value.
  explicit Args(const Command& command);

  const Command& command() const { return *command_; }
  const std::vector<std::string>& positional() const { return positional_; }

  // The value of the bool flag `name`; false for a name that is no bool flag of
  // the command.
  bool Bool(std::string_view name) const;
  // The value of the string flag `name`; empty for a name that is no string flag
  // of the command.
  const std::string& String(std::string_view name) const;
  // Whether the flag `name` appeared on the command line, whatever its value.
  bool Changed(std::string_view name) const;
  // Whether the help flag (or the command's own bool flag "help") is on.
  bool HelpRequested() const { return Bool("help"); }

  // Sets the flag `name` of the command ("true"/"false" for a bool) and marks it as
  // appeared. A name that is no flag of the command is ignored.
  void Set(std::string_view name, std::string value);
  void AddPositional(std::string word) { positional_.push_back(std::move(word)); }

 private:
  struct Value {
    const Flag* flag;
    std::string text;  // "true"/"false" for bools
    bool changed = false;
  };

  const Value* Find(std::string_view name) const;

  const Command* command_;
  std::vector<Value> values_;
  std::vector<std::string> positional_;
};

}  // namespace tarnwick::cli

#endif  // TARNWICK_CLI_ARGS_H_
