// Random argument vectors through cli::Execute on the program's own command tree
// (cmd::NewRootCmd), built once and dispatched for every input. The program's
// actions are replaced by ones that record what they were given; the built-in
// help and completion commands run as they are.
//
// Input: the words of the command line, separated by NUL bytes.
//
// Beyond "never crashes", every run must hold to the dispatcher's contract:
//  - a failed dispatch wrote "Error: ..." on the error stream and ran no action;
//  - at most one run action runs, and only on a successful dispatch; the
//    pre-run action came before it;
//  - a run action of bump never sees two of --major, --minor, --patch set;
//  - a dispatch leaves nothing behind in the tree: the same words dispatched
//    again give the same result and the same texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "cli/command.h"
#include "cmd/command_tree.h"

namespace {

using tarnwick::cli::Args;
using tarnwick::cli::Streams;

struct Outcome {
  bool ok = false;
  std::string out;
  std::string err;
  std::vector<std::string> events;  // initializer, pre-run and run calls, in order

  bool operator==(const Outcome&) const = default;
};

[[noreturn]] void Fail(const char* what, const std::vector<std::string>& words) {
  std::fprintf(stderr, "contract broken: %s\nwords:", what);
  for (const std::string& w : words) std::fprintf(stderr, " [%s]", w.c_str());
  std::fprintf(stderr, "\n");
  std::abort();
}

// The outcome of the dispatch in progress, where the tree's actions record.
Outcome* current = nullptr;

void Record(const std::string& event) { current->events.push_back(event); }

void RecordRun(const Args& args, const Streams&) {
  std::string event = "run " + args.command().Path();
  for (const std::string& a : args.positional()) event += " [" + a + "]";
  Record(event);
}

// The program's tree with recording actions.
const tarnwick::cli::Command& Tree() {
  static const std::unique_ptr<tarnwick::cli::Command> root = [] {
    tarnwick::cmd::CommandActions actions;
    actions.persistentPreRun = [](const Args& args, const Streams&) {
      Record("pre-run " + args.command().Path());
    };
    actions.bump = [](const Args& args, const Streams& streams) {
      // The group rule is about flags that appeared (--major=false counts too).
      int given = 0;
      for (const char* name : {"major", "minor", "patch"}) given += args.Changed(name);
      if (given > 1) Record("group broken");
      RecordRun(args, streams);
    };
    actions.update = RecordRun;
    actions.version = RecordRun;
    return tarnwick::cmd::NewRootCmd(std::move(actions));
  }();
  return *root;
}

Outcome Run(const std::vector<std::string>& words) {
  Outcome outcome;
  current = &outcome;
  tarnwick::cli::ExecuteOptions options;
  options.streams.out = [&outcome](std::string_view text) { outcome.out += text; };
  options.streams.err = [&outcome](std::string_view text) { outcome.err += text; };
  options.initializers.push_back([](const tarnwick::cli::Command&) { Record("init"); });
  outcome.ok = tarnwick::cli::Execute(Tree(), words, options).has_value();
  current = nullptr;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && words.size() < 32) {
    std::size_t end = rest.find('\0');
    words.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  const Outcome first = Run(words);
  std::size_t runs = 0;
  bool pre_run_seen = false;
  for (const std::string& event : first.events) {
    if (event == "group broken") Fail("bump ran with exclusive flags together", words);
    if (event.starts_with("pre-run ")) pre_run_seen = true;
    if (event.starts_with("run ")) {
      ++runs;
      if (!pre_run_seen) Fail("run action before the pre-run action", words);
    }
  }
  if (runs > 1) Fail("more than one run action", words);
  if (!first.ok) {
    if (!first.err.starts_with("Error: ")) Fail("failure without an Error: text", words);
    if (runs != 0) Fail("failed dispatch ran an action", words);
  }
  if (Run(words) != first) Fail("the same words dispatched again differ", words);
  return 0;
}
