/*
 * Checks that a command tree built once can serve many command lines without carrying state from
 * one to the next. RecordingTree builds the real tree with actions that append to log and bumps
 * instead of doing work, and Run dispatches one command line against it. The test compares the
 * accumulated records at the end, so the order of its Run calls matters.
 */
#include "cmd/command_tree.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::cmd {

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// BumpOptions and outside the unnamed one below.
void PrintTo(const BumpOptions& o, std::ostream* os) {
  *os << "{major " << o.major << ", minor " << o.minor << ", patch " << o.patch << ", prerelease \""
      << o.prerelease << "\", push " << o.push << ", hd \"" << o.velmoraDeploy << "\"}";
}

namespace {

// The program's tree, built once, with actions that record what they were given.
class RecordingTree {
 public:
  // The lambdas capture this, so the object must stay where it was built for as long as its tree
  // can run.
  RecordingTree() {
    CommandActions actions;
    actions.persistentPreRun = [this](const cli::Args& args, const cli::Streams&) {
      log.push_back("pre-run " + args.command().Path());
    };
    actions.bump = [this](const cli::Args& args, const cli::Streams&) {
      log.push_back("bump");
      bumps.push_back(BumpOptionsFrom(args));
    };
    actions.update = [this](const cli::Args&, const cli::Streams&) { log.push_back("update"); };
    actions.version = [this](const cli::Args&, const cli::Streams&) { log.push_back("version"); };
    root = NewRootCmd(std::move(actions));
    options.streams.out = [this](std::string_view text) { out += text; };
    options.streams.err = [this](std::string_view text) { err += text; };
  }

  Result<void> Run(const std::vector<std::string>& words) {
    return cli::Execute(*root, words, options);
  }

  std::unique_ptr<cli::Command> root;
  cli::ExecuteOptions options;
  std::string out, err;
  std::vector<std::string> log;
  std::vector<BumpOptions> bumps;
};

TEST(CommandTreeTest, OneTreeDispatchesCommandLinesIndependently) {
  RecordingTree tree;
  ASSERT_TRUE(
      tree.Run({"tag", "bump", "--major", "--prerelease", "rc.1", "--push", "--hd", "api"}));
  // The group counts the flags of this command line only: --major above is gone.
  ASSERT_TRUE(tree.Run({"tag", "bump", "now", "--minor=false", "--prerelease="}));
  Result<void> rejected = tree.Run({"tag", "bump", "--patch", "--major=false"});
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(),
            "if any flags in the group [major minor patch] are set none of the others can be; "
            "[major patch] were all set");
  ASSERT_TRUE(tree.Run({"tag", "bump", "--patch"}));
  ASSERT_TRUE(tree.Run({"version"}));

  BumpOptions first;
  first.major = true;
  first.prerelease = "rc.1";
  first.push = true;
  first.velmoraDeploy = "api";
  BumpOptions patch;
  patch.patch = true;
  // Three accepted lines give three records. The middle one equals the defaults because
  // --minor=false and --prerelease= spell them out; a --major left over from the first line would
  // show up here.
  EXPECT_EQ(tree.bumps, (std::vector<BumpOptions>{first, BumpOptions{}, patch}));
  // Four bump lines leave four pre-run entries but three bump entries: the group is checked after
  // the pre-run action, so the rejected line stops between the two.
  EXPECT_EQ(tree.log, (std::vector<std::string>{
                          "pre-run tarnwick tag bump", "bump", "pre-run tarnwick tag bump", "bump",
                          "pre-run tarnwick tag bump", "pre-run tarnwick tag bump", "bump",
                          "pre-run tarnwick version", "version"}));
  EXPECT_EQ(tree.out, "");
}

}  // namespace
}  // namespace tarnwick::cmd
