// Random argument vectors through cli::Execute on a tree shaped like the
// program's: root (persistent pre-run) with tag (not runnable) > bump (bool and
// string flags, one exclusive group), update and version, plus the built-in help
// and completion commands that Execute attaches.
//
// Input: the words of the command line, separated by NUL bytes.
//
// Beyond "never crashes", every run must hold to the dispatcher's contract:
//  - a failed dispatch wrote "Error: ..." on the error stream and ran no action;
//  - at most one run action runs, and only on a successful dispatch; the
//    pre-run action came before it;
//  - a run action of bump never sees two of --major, --minor, --patch set;
//  - the same words on a fresh tree give the same result and the same texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace {

using tarnwick::cli::Command;

struct Outcome {
  bool ok = false;
  std::string out;
  std::string err;
  std::vector<std::string> events;  // pre-run and run calls, in order

  bool operator==(const Outcome&) const = default;
};

[[noreturn]] void Fail(const char* what, const std::vector<std::string>& words) {
  std::fprintf(stderr, "contract broken: %s\nwords:", what);
  for (const std::string& w : words) std::fprintf(stderr, " [%s]", w.c_str());
  std::fprintf(stderr, "\n");
  std::abort();
}

// One fresh tree per run: Execute attaches its built-in commands and flags keep
// whether they were set, so a tree serves one command line only.
struct Tree {
  Command root{"tarnwick", "velmora platform utilities",
               "this cli is a helper for actions on the velmora platform"};
  Command tag{"tag", "Tag a resource"};
  Command bump{"bump", "Bump the tag"};
  Command update{"update", "ALPHA: Update tarnwick to the latest version"};
  Command version{"version", "Print the version"};
  bool major = false, minor = false, patch = false, push = false;
  std::string prerelease, deploy_folder;

  explicit Tree(Outcome& outcome) {
    root.persistent_pre_run = [&outcome](Command& cmd, const std::vector<std::string>&) {
      outcome.events.push_back("pre-run " + cmd.Path());
    };
    auto record = [&outcome](Command& cmd, const std::vector<std::string>& args) {
      std::string event = "run " + cmd.Path();
      for (const std::string& a : args) event += " [" + a + "]";
      outcome.events.push_back(event);
    };
    bump.run = [&outcome, record](Command& cmd, const std::vector<std::string>& args) {
      // The group rule is about flags that appeared (--major=false counts too).
      int given = 0;
      for (const char* name : {"major", "minor", "patch"}) given += cmd.FindFlag(name)->changed;
      if (given > 1) outcome.events.push_back("group broken");
      record(cmd, args);
    };
    update.run = record;
    version.run = record;
    bump.BoolFlag(&major, "major", 0, "Bump major version");
    bump.BoolFlag(&minor, "minor", 0, "Bump minor version");
    bump.BoolFlag(&patch, "patch", 0, "Bump patch version");
    bump.StringFlag(&prerelease, "prerelease", 0, "Set prerelease version");
    bump.BoolFlag(&push, "push", 0, "Push the tag");
    bump.StringFlag(&deploy_folder, "hd", 0, "Bump velmora deploy file image tag as well");
    bump.MarkFlagsMutuallyExclusive({"major", "minor", "patch"});
    root.AddCommand(&tag);
    root.AddCommand(&update);
    root.AddCommand(&version);
    tag.AddCommand(&bump);
  }
};

Outcome Run(const std::vector<std::string>& words) {
  Outcome outcome;
  Tree tree(outcome);
  tarnwick::cli::ExecuteOptions options;
  options.streams.out = [&outcome](std::string_view text) { outcome.out += text; };
  options.streams.err = [&outcome](std::string_view text) { outcome.err += text; };
  options.initializers.push_back(
      [&outcome](const tarnwick::cli::Command&) { outcome.events.push_back("init"); });
  outcome.ok = tarnwick::cli::Execute(tree.root, words, options);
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
  if (Run(words) != first) Fail("a second run on a fresh tree differs", words);
  return 0;
}
