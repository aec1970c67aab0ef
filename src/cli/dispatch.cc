// Dispatch: target search, flag parsing, help, initializers, checks, run action.
#include <algorithm>
#include <map>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/parse.h"
#include "cli/text.h"

namespace tarnwick::cli {

namespace {

// During the target search: does `word` look like a flag that takes the next word
// as its value on `cmd`? Only bool flags are known not to.
bool TakesNextWord(const Command& cmd, const std::string& word) {
  if (word.find('=') != std::string::npos) return false;
  const Flag* flag = nullptr;
  if (word.size() > 2 && word.starts_with("--")) {
    flag = cmd.FindFlag(std::string_view(word).substr(2));
  } else if (word.size() == 2 && word[0] == '-' && word[1] != '-') {
    flag = cmd.FindShorthand(word[1]);
  } else {
    return false;
  }
  return flag == nullptr || flag->type != Flag::Type::kBool;
}

// Index of the first command word of `words` as seen from `cmd`, or npos.
std::size_t FirstCommandWord(const Command& cmd, const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") break;
    if (!word.starts_with('-')) return i;
    if (TakesNextWord(cmd, word)) {
      if (words.size() - i - 1 <= 1) break;
      ++i;
    }
  }
  return std::string::npos;
}

// Sets `flag` from its text value. Returns the message when the type rejects it.
std::optional<std::string> SetFlag(Flag& flag, const std::string& value) {
  if (flag.type == Flag::Type::kBool) {
    std::optional<bool> parsed = ParseBool(value);
    if (!parsed) {
      return "invalid argument " + Quote(value) + " for " + Quote(flag.DisplayName()) +
             " flag: " + ParseBoolError(value);
    }
    *flag.bool_value = *parsed;
  } else {
    *flag.string_value = value;
  }
  flag.changed = true;
  return std::nullopt;
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// "Error: <message>", then the usage text of `cmd` and an empty line.
void WriteFailure(const Streams& streams, const Command& cmd, const std::string& message) {
  streams.err("Error: " + message + "\n" + cmd.UsageText() + "\n");
}

// Attaches the built-in `help` command to `root` unless it has one.
void AddHelpCommand(Command& root) {
  for (const Command* child : root.Children()) {
    if (child->IsHelpCommand()) return;
  }
  Command* help = root.AddOwnedCommand(std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + root.Name() +
          " help [path to command] for full details."));
  help->MarkAsHelpCommand();
  help->run = [](Command& self, const std::vector<std::string>& args) {
    Command& root = self.Root();
    Target found = FindTarget(root, args);
    if (found.unknown_word) {
      self.RunStreams().err("Unknown help topic " + BackquotedList(args) + "\n" + root.UsageText());
      return;
    }
    found.target->EnsureHelpFlag();
    self.RunStreams().out(found.target->HelpText());
  };
}

}  // namespace

Target FindTarget(Command& root, std::vector<std::string> words) {
  Command* current = &root;
  std::optional<std::string> unknown;
  for (;;) {
    std::size_t index = FirstCommandWord(*current, words);
    if (index == std::string::npos) break;
    Command* child = current->FindChild(words[index]);
    if (child == nullptr) {
      if (current == &root) unknown = words[index];
      break;
    }
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(index));
    current = child;
  }
  return Target{current, std::move(words), std::move(unknown)};
}

std::expected<std::vector<std::string>, std::string> ParseFlags(
    Command& cmd, const std::vector<std::string>& words) {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      positional.insert(positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        words.end());
      break;
    }
    if (word[1] == '-') {
      std::string name = word.substr(2);
      if (name[0] == '-' || name[0] == '=') return std::unexpected("bad flag syntax: " + word);
      std::optional<std::string> value;
      if (std::size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      Flag* flag = cmd.FindFlag(name);
      if (flag == nullptr) return std::unexpected("unknown flag: --" + name);
      if (!value) {
        if (flag->type == Flag::Type::kBool) {
          value = "true";
        } else if (i + 1 < words.size()) {
          value = words[++i];
        } else {
          return std::unexpected("flag needs an argument: " + word);
        }
      }
      if (auto message = SetFlag(*flag, *value)) return std::unexpected(*message);
      continue;
    }
    // A group of one-letter flags after a single dash.
    const std::string group = word.substr(1);
    std::string_view rest = group;
    while (!rest.empty()) {
      std::string_view letter = rest.substr(0, CharLength(rest));
      rest.remove_prefix(letter.size());
      Flag* flag = letter.size() == 1 ? cmd.FindShorthand(letter[0]) : nullptr;
      if (flag == nullptr) {
        return std::unexpected("unknown shorthand flag: " + QuoteChar(letter) + " in -" + group);
      }
      std::string value;
      if (rest.starts_with('=')) {
        value = rest.substr(1);
        rest = {};
      } else if (flag->type == Flag::Type::kBool) {
        value = "true";
      } else if (!rest.empty()) {
        value = rest;
        rest = {};
      } else if (i + 1 < words.size()) {
        value = words[++i];
      } else {
        return std::unexpected("flag needs an argument: " + QuoteChar(letter) + " in -" + group);
      }
      if (auto message = SetFlag(*flag, value)) return std::unexpected(*message);
    }
  }
  return positional;
}

std::optional<std::string> CheckFlagGroups(const Command& cmd) {
  std::map<std::string, const std::vector<std::string>*> by_name;
  for (const auto& group : cmd.ExclusiveGroups()) by_name.emplace(Join(group), &group);
  for (const auto& [name, group] : by_name) {
    std::vector<std::string> set;
    for (const std::string& flag_name : *group) {
      const Flag* flag = cmd.FindFlag(flag_name);
      if (flag != nullptr && flag->changed) set.push_back(flag_name);
    }
    if (set.size() > 1) {
      std::sort(set.begin(), set.end());
      return "if any flags in the group [" + name + "] are set none of the others can be; [" +
             Join(set) + "] were all set";
    }
  }
  return std::nullopt;
}

std::string Suggestions(const Command& cmd, const std::string& word) {
  const std::string typed = Lower(word);
  std::string block;
  for (const Command* child : cmd.Children()) {
    if (!child->IsAvailable()) continue;
    const std::string name = Lower(child->Name());
    if (name.starts_with(typed) || EditDistance(typed, name) <= 2) {
      block += '\t';
      block += child->Name();
      block += '\n';
    }
  }
  return block.empty() ? block : "\n\nDid you mean this?\n" + block;
}

bool Execute(Command& root, const std::vector<std::string>& args, const ExecuteOptions& options) {
  const Streams& streams = options.streams;
  root.SetRunStreams(streams);
  AddHelpCommand(root);
  AddCompletionCommands(root);

  // The shells' completion request and the manual page request are answered before
  // anything else: they only read the tree, and they must not run the
  // initializers, whose console lines would end up in the answer.
  if (!args.empty() && args[0] == kCompletionRequest) {
    WriteCompletionCandidates(root, {args.begin() + 1, args.end()});
    return true;
  }
  if (!args.empty() && args[0] == kManualRequest && options.manual) {
    streams.out(ManualPage(root, options.manual()));
    return true;
  }

  Target found = FindTarget(root, args);
  if (found.unknown_word) {
    streams.err("Error: unknown command " + Quote(*found.unknown_word) + " for " +
                Quote(root.Path()) + Suggestions(root, *found.unknown_word) + "\nRun '" +
                root.Path() + " --help' for usage.\n");
    return false;
  }
  Command& target = *found.target;
  bool* help = target.EnsureHelpFlag();

  auto positional = ParseFlags(target, found.rest);
  if (!positional) {
    WriteFailure(streams, target, positional.error());
    return false;
  }
  if (*help || !target.Runnable()) {
    streams.out(target.HelpText());
    return true;
  }

  for (const auto& initializer : options.initializers) initializer(target);

  if (target.no_positional_args && !positional->empty()) {
    WriteFailure(streams, target,
                 "unknown command " + Quote(positional->front()) + " for " + Quote(target.Path()));
    return false;
  }
  for (Command* c = &target; c != nullptr; c = c->Parent()) {
    if (c->persistent_pre_run) {
      c->persistent_pre_run(target, *positional);
      break;
    }
  }
  if (auto message = CheckFlagGroups(target)) {
    WriteFailure(streams, target, *message);
    return false;
  }
  target.run(target, *positional);
  return true;
}

}  // namespace tarnwick::cli
