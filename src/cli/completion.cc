#include "cli/completion.h"

#include <algorithm>
#include <memory>

#include "cli/args.h"
#include "cli/completion_scripts.h"
#include "cli/dispatch.h"
#include "cli/text.h"
#include "cli/tokenizer.h"
#include "sys/trim.h"

namespace tarnwick::cli {

namespace {

struct Shell {
  std::string_view name;
  std::string (*script)(std::string_view, bool);
  // The command's long help, with "{program}" standing for the program's name.
  std::string_view long_help;
};

constexpr std::string_view kBashHelp =
    "Generate the autocompletion script for the bash shell.\n\n"
    "The script uses the 'bash-completion' package when it is loaded, which splits\n"
    "words such as --flag=value more precisely; it also works without it.\n\n"
    "To load completions in the current shell session:\n\n"
    "\tsource <({program} completion bash)\n\n"
    "To load completions in every new session, write the script once to the\n"
    "directory that bash-completion reads:\n\n"
    "\tmkdir -p ~/.local/share/bash-completion/completions\n"
    "\t{program} completion bash > ~/.local/share/bash-completion/completions/{program}\n\n"
    "New shells will then complete {program}.\n";

constexpr std::string_view kZshHelp =
    "Generate the autocompletion script for the zsh shell.\n\n"
    "Completion must be enabled in zsh; if it is not yet, add this line to ~/.zshrc:\n\n"
    "\tautoload -U compinit; compinit\n\n"
    "To load completions in the current shell session:\n\n"
    "\tsource <({program} completion zsh)\n\n"
    "To load completions in every new session, write the script once to a\n"
    "directory listed in $fpath, under the name _{program}:\n\n"
    "\t{program} completion zsh > \"${fpath[1]}/_{program}\"\n\n"
    "New shells will then complete {program}.\n";

constexpr std::string_view kFishHelp =
    "Generate the autocompletion script for the fish shell.\n\n"
    "To load completions in the current shell session:\n\n"
    "\t{program} completion fish | source\n\n"
    "To load completions in every new session, write the script once to fish's\n"
    "completions directory:\n\n"
    "\t{program} completion fish > ~/.config/fish/completions/{program}.fish\n\n"
    "New shells will then complete {program}.\n";

constexpr std::string_view kPowerShellHelp =
    "Generate the autocompletion script for powershell.\n\n"
    "To load completions in the current shell session:\n\n"
    "\t{program} completion powershell | Out-String | Invoke-Expression\n\n"
    "To load completions in every new session, add the output of the command\n"
    "above to your PowerShell profile ($PROFILE).\n";

// `text` with every "{program}" replaced by `program`.
std::string WithProgram(std::string_view text, const std::string& program) {
  static constexpr std::string_view kPlaceholder = "{program}";
  std::string out;
  for (size_t at; (at = text.find(kPlaceholder)) != std::string_view::npos;) {
    out.append(text.substr(0, at)).append(program);
    text.remove_prefix(at + kPlaceholder.size());
  }
  return out.append(text);
}

constexpr Shell kShells[] = {
    {"bash", BashScript, kBashHelp},
    {"zsh", ZshScript, kZshHelp},
    {"fish", FishScript, kFishHelp},
    {"powershell", PowerShellScript, kPowerShellHelp},
};

// The one-line form of a description: tabs and line breaks would break the
// answer's lines.
std::string OneLine(std::string_view text) {
  std::string out(sys::TrimRight(text, sys::kAsciiSpace));
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// The lines of an answer: the candidates that begin with the word under
// completion, then the directive.
class Answer {
 public:
  explicit Answer(std::string current) : current_(std::move(current)) {}

  void Add(const std::string& name, const std::string& description) {
    if (!name.starts_with(current_)) return;
    lines_ += name;
    if (!description.empty()) {
      lines_ += '\t';
      lines_ += OneLine(description);
    }
    lines_ += '\n';
  }

  // `files`: the shell may offer file names instead.
  std::string Finish(bool files) const { return lines_ + (files ? ":files\n" : ":nofiles\n"); }

 private:
  std::string current_;
  std::string lines_;
};

// The flags of `cmd`, its help flag included: the long forms, and the one-letter
// forms too while the word under completion is "-" alone.
void AddFlags(Answer& answer, const Command& cmd, const std::string& current) {
  const std::vector<const Flag*> flags = FlagSet(cmd, HelpFlag::kIncluded).Sorted();
  for (const Flag* f : flags) answer.Add("--" + f->name, f->usage);
  if (current != "-") return;
  for (const Flag* f : flags) {
    if (f->shorthand != 0) answer.Add(std::string("-") + f->shorthand, f->usage);
  }
}

// The command whose children are offered after the positional words given to
// `cmd`: `help` offers the commands it can show, any other command its own
// children while no positional word is given. Null for none.
const Command* Listing(const Command& root, const Command& cmd,
                       const std::vector<std::string>& positional) {
  if (!cmd.IsHelpCommand()) return positional.empty() ? &cmd : nullptr;
  Target topic = FindTarget(root, positional);
  return !topic.unknown_word && topic.rest.empty() ? topic.target : nullptr;
}

// Subcommands to offer, or else whether a positional word (a file name) may come.
std::string OfferCommands(Answer& answer, const Command& root, const Command& cmd,
                          const std::vector<std::string>& positional) {
  const Command* listing = Listing(root, cmd, positional);
  if (listing != nullptr && listing->HasAvailableChildren()) {
    for (const Command* c : listing->ListedChildren()) answer.Add(c->Name(), c->short_description);
    return answer.Finish(false);
  }
  return answer.Finish(!cmd.IsHelpCommand() && cmd.Runnable() && !cmd.no_positional_args);
}

}  // namespace

void AddCompletionCommands(Command& root) {
  // A program's own `completion` takes the place of the built-in one.
  if (root.FindChild("completion") != nullptr) return;
  const std::string program = root.Name();
  Command& completion = root.AddOwnedCommand(std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for " + program +
          " for the specified shell.\nSee each sub-command's help for details on how to use "
          "the generated script.\n"));
  for (const Shell& shell : kShells) {
    auto cmd = std::make_unique<Command>(
        std::string(shell.name),
        "Generate the autocompletion script for " + std::string(shell.name),
        WithProgram(shell.long_help, program));
    cmd->no_positional_args = true;
    cmd->disable_flags_in_use_line = true;
    cmd->reserves_stdout = true;  // the script is sourced as it is
    cmd->BoolFlag("no-descriptions", 0, "disable completion descriptions");
    cmd->run = [script = shell.script](const Args& args, const Streams& streams) {
      streams.out(script(args.command().Root().Name(), !args.Bool("no-descriptions")));
    };
    completion.AddOwnedCommand(std::move(cmd));
  }
}

std::string CompletionCandidates(const Command& root, const std::vector<std::string>& words) {
  std::vector<std::string> before(words);
  std::string current;
  if (!before.empty()) {
    current = before.back();
    before.pop_back();
  }
  Answer answer(current);
  Target found = FindTarget(root, before);
  // Nothing follows a word that names no command.
  if (found.unknown_word) return answer.Finish(false);
  const Command& cmd = *found.target;
  const Reading typed = ReadWords(FlagSet(cmd, HelpFlag::kExcluded), found.rest);
  const bool flag_word = current.starts_with("-") && !typed.after_dashes;
  // A flag's value: nothing to offer but what the shell knows.
  if (typed.awaits_value || (flag_word && current.find('=') != std::string::npos)) {
    return answer.Finish(true);
  }
  if (flag_word) {
    AddFlags(answer, cmd, current);
    return answer.Finish(false);
  }
  return OfferCommands(answer, root, cmd, typed.positional);
}

}  // namespace tarnwick::cli
