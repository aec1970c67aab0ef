// Dispatch: target search, flag parsing, help, initializers, checks, run action.
#include "cli/dispatch.h"

#include <algorithm>
#include <map>
#include <memory>

#include "cli/args.h"
#include "cli/command.h"
#include "cli/completion.h"
#include "cli/text.h"
#include "cli/tokenizer.h"

namespace tarnwick::cli {

namespace {

// During the search only the plain forms "--name" and "-x" (one byte after the
// dash) take the next word; a group of letters is passed over alone.
bool TakesNextWordInSearch(const Token& token, const std::string& word) {
  return token.takes_next && (word.starts_with("--") || word.size() == 2);
}

// Index of the first command word of `words` as seen from `cmd`, or npos.
std::size_t FirstCommandWord(const Command& cmd, std::span<const std::string> words) {
  const FlagSet flags(cmd, HelpFlag::kExcluded);
  for (std::size_t i = 0; i < words.size();) {
    const Token token = ReadToken(flags, words, i);
    if (token.kind == Token::Kind::kDashes) break;
    if (token.kind == Token::Kind::kPositional && !words[i].starts_with('-')) return i;
    if (!TakesNextWordInSearch(token, words[i])) {
      ++i;
      continue;
    }
    if (words.size() - i - 1 <= 1) break;
    i += 2;
  }
  return std::string::npos;
}

// Sets `flag` from its text value. Fails when the type rejects it.
Result<void> SetFlag(Args& args, const Flag& flag, std::string_view value) {
  if (flag.type == Flag::Type::kString) {
    args.Set(flag.name, std::string(value));
    return {};
  }
  std::optional<bool> parsed = ParseBool(value);
  if (!parsed) {
    return Fail("invalid argument " + Quote(value) + " for " + Quote(flag.DisplayName()) +
                " flag: " + ParseBoolError(value));
  }
  args.Set(flag.name, *parsed ? "true" : "false");
  return {};
}

// How the parser's messages name a flag use: "--name" or "'x' in -group".
std::string UseName(const FlagUse& use, std::string_view word) {
  if (!use.shorthand) return std::string(word);
  return QuoteChar(use.name) + " in " + std::string(word);
}

// Sets the flags of one flag word, or fails for the first that cannot be taken.
Result<void> ApplyFlagWord(Args& args, const Token& token, std::string_view word) {
  if (token.bad_syntax) return Fail("bad flag syntax: " + std::string(word));
  for (const FlagUse& use : token.uses) {
    if (use.flag == nullptr) {
      if (use.shorthand) return Fail("unknown shorthand flag: " + UseName(use, word));
      return Fail("unknown flag: --" + std::string(use.name));
    }
    if (use.value_missing) return Fail("flag needs an argument: " + UseName(use, word));
    if (Result<void> set = SetFlag(args, *use.flag, use.value.value_or("true")); !set) return set;
  }
  return {};
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Writes "Error: <message>", then the usage text of `cmd` and an empty line, and
// returns the failure.
std::unexpected<Error> Reject(const Streams& streams, const Command& cmd, const Error& error) {
  streams.err("Error: " + error.message() + "\n" + cmd.UsageText() + "\n");
  return Fail(error);
}

// Writes the unknown-command text for `word` at the root: suggestions, then where
// to find the usage.
std::unexpected<Error> RejectUnknownCommand(const Streams& streams, const Command& root,
                                            const std::string& word) {
  const Error error("unknown command " + Quote(word) + " for " + Quote(root.Path()));
  streams.err("Error: " + error.message() + Suggestions(root, word) + "\nRun '" + root.Path() +
              " --help' for usage.\n");
  return Fail(error);
}

// A command that takes no positional word rejects the first one given.
Result<void> CheckPositional(const Args& args) {
  const Command& cmd = args.command();
  if (!cmd.no_positional_args || args.positional().empty()) return {};
  return Fail("unknown command " + Quote(args.positional().front()) + " for " + Quote(cmd.Path()));
}

// The first persistent pre-run action from the target up to the root.
void RunPersistentPreRun(const Args& args, const Streams& streams) {
  for (const Command* c = &args.command(); c != nullptr; c = c->Parent()) {
    if (c->persistent_pre_run) {
      c->persistent_pre_run(args, streams);
      return;
    }
  }
}

// The answer to a hidden request (completion candidates, the manual page), or
// nullopt when `words` make none. Requests only read the tree, and they run no
// initializer, whose console lines would end up in the answer.
std::optional<std::string> AnswerRequest(const Command& root, const std::vector<std::string>& words,
                                         const ExecuteOptions& options) {
  if (words.empty()) return std::nullopt;
  if (words[0] == kCompletionRequest) {
    return CompletionCandidates(root, {words.begin() + 1, words.end()});
  }
  if (words[0] == kManualRequest && options.manual) return ManualPage(root, options.manual());
  return std::nullopt;
}

// The steps for a runnable target whose flags parsed: initializers, checks,
// pre-run action, run action.
Result<void> RunTarget(const Args& args, const ExecuteOptions& options) {
  const Command& target = args.command();
  for (const auto& initializer : options.initializers) initializer(target);
  if (Result<void> ok = CheckPositional(args); !ok) {
    return Reject(options.streams, target, ok.error());
  }
  RunPersistentPreRun(args, options.streams);
  if (Result<void> ok = CheckFlagGroups(args); !ok) {
    return Reject(options.streams, target, ok.error());
  }
  target.run(args, options.streams);
  return {};
}

// Attaches the built-in `help` command to `root`.
void AddHelpCommand(Command& root) {
  Command& help = root.AddOwnedCommand(std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + root.Name() +
          " help [path to command] for full details."));
  help.MarkAsHelpCommand();
  help.run = [](const Args& args, const Streams& streams) {
    const Command& root = args.command().Root();
    Target found = FindTarget(root, args.positional());
    if (found.unknown_word) {
      // The root has not been given its help flag in this run.
      streams.err("Unknown help topic " + BackquotedList(args.positional()) + "\n" +
                  root.UsageText(HelpFlag::kExcluded));
      return;
    }
    streams.out(found.target->HelpText());
  };
}

}  // namespace

void AddBuiltinCommands(Command& root) {
  AddHelpCommand(root);
  AddCompletionCommands(root);
}

Target FindTarget(const Command& root, std::vector<std::string> words) {
  const Command* current = &root;
  std::optional<std::string> unknown;
  for (;;) {
    std::size_t index = FirstCommandWord(*current, words);
    if (index == std::string::npos) break;
    const Command* child = current->FindChild(words[index]);
    if (child == nullptr) {
      if (current == &root) unknown = words[index];
      break;
    }
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(index));
    current = child;
  }
  return Target{current, std::move(words), std::move(unknown)};
}

Result<Args> ParseFlags(const Command& cmd, std::span<const std::string> words) {
  Args args(cmd);
  Reading reading = ReadWords(FlagSet(cmd, HelpFlag::kIncluded), words);
  for (const Token& token : reading.flag_words) {
    if (Result<void> applied = ApplyFlagWord(args, token, words[token.at]); !applied) {
      return Fail(applied.error());
    }
  }
  for (std::string& word : reading.positional) args.AddPositional(std::move(word));
  return args;
}

Result<void> CheckFlagGroups(const Args& args) {
  std::map<std::string, const std::vector<std::string>*> by_name;
  for (const auto& group : args.command().ExclusiveGroups()) by_name.emplace(Join(group), &group);
  for (const auto& [name, group] : by_name) {
    std::vector<std::string> set;
    for (const std::string& flag_name : *group) {
      if (args.Changed(flag_name)) set.push_back(flag_name);
    }
    if (set.size() > 1) {
      std::sort(set.begin(), set.end());
      return Fail("if any flags in the group [" + name + "] are set none of the others can be; [" +
                  Join(set) + "] were all set");
    }
  }
  return {};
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

Result<void> Execute(const Command& root, const std::vector<std::string>& words,
                     const ExecuteOptions& options) {
  const Streams& streams = options.streams;
  if (std::optional<std::string> answer = AnswerRequest(root, words, options)) {
    streams.out(*answer);
    return {};
  }
  Target found = FindTarget(root, words);
  if (found.unknown_word) return RejectUnknownCommand(streams, root, *found.unknown_word);
  const Command& target = *found.target;
  Result<Args> args = ParseFlags(target, found.rest);
  if (!args) return Reject(streams, target, args.error());
  if (args->HelpRequested() || !target.Runnable()) {
    streams.out(target.HelpText());
    return {};
  }
  return RunTarget(*args, options);
}

}  // namespace tarnwick::cli
