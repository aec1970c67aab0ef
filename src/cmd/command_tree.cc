/*
 * Builds the tree of commands and turns the parsed flags of `tag bump` back into a BumpOptions.
 * One flag table serves both directions: NewTagCmd declares the flags from it and BumpOptionsFrom
 * reads them through it, so a flag's name and its field are paired in one place. NewRootCmd moves
 * each action into its command and gives the root ownership of the children.
 */
#include "cmd/command_tree.h"

#include <span>
#include <utility>

#include "cli/field_flags.h"

namespace tarnwick::cmd {

namespace {

// The flags of `tag bump`, in the order of their declaration.
constexpr cli::FieldFlag<BumpOptions> kBumpFlags[] = {
    {"major", 0, "Bump major version", &BumpOptions::major},
    {"minor", 0, "Bump minor version", &BumpOptions::minor},
    {"patch", 0, "Bump patch version", &BumpOptions::patch},
    {"prerelease", 0, "Set prerelease version", &BumpOptions::prerelease},
    {"push", 0, "Push the tag", &BumpOptions::push},
    {"hd", 0, "Bump velmora deploy file image tag as well", &BumpOptions::velmoraDeploy},
};

// The view points into a static table, so it stays valid for the whole run.
std::span<const cli::FieldFlag<BumpOptions>> BumpFlags() { return kBumpFlags; }

// `tag` and its only child `bump`, with the bump options in the order of their
// declaration and the group of the three version steps.
std::unique_ptr<cli::Command> NewTagCmd(cli::RunFunc bump) {
  auto TagCmd = std::make_unique<cli::Command>("tag", "Tag a resource");
  auto bumpCmd = std::make_unique<cli::Command>("bump", "Bump the tag");
  bumpCmd->run = std::move(bump);
  cli::DeclareFieldFlags(*bumpCmd, BumpFlags());
  // Names are looked up by member pointer, so a flag renamed in the table keeps its place in the
  // group. A flag counts as set whatever its value: --patch with --major=false is refused.
  bumpCmd->MarkFlagsMutuallyExclusive({cli::FieldFlagName(BumpFlags(), &BumpOptions::major),
                                       cli::FieldFlagName(BumpFlags(), &BumpOptions::minor),
                                       cli::FieldFlagName(BumpFlags(), &BumpOptions::patch)});
  // Must come last: the move leaves bumpCmd null, so its action, flags and group have to be in
  // place already.
  TagCmd->AddOwnedCommand(std::move(bumpCmd));
  return TagCmd;
}

std::unique_ptr<cli::Command> NewUpdateCmd(cli::RunFunc update) {
  auto updateCmd =
      std::make_unique<cli::Command>("update", "ALPHA: Update tarnwick to the latest version");
  updateCmd->run = std::move(update);
  return updateCmd;
}

std::unique_ptr<cli::Command> NewVersionCmd(cli::RunFunc version) {
  auto versionCmd = std::make_unique<cli::Command>("version", "Print the version");
  versionCmd->run = std::move(version);
  return versionCmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCmd(CommandActions actions) {
  auto rootCmd =
      std::make_unique<cli::Command>("tarnwick", "velmora platform utilities",
                                     "this cli is a helper for actions on the velmora platform");
  rootCmd->persistent_pre_run = std::move(actions.persistentPreRun);
  rootCmd->AddOwnedCommand(NewTagCmd(std::move(actions.bump)));
  rootCmd->AddOwnedCommand(NewUpdateCmd(std::move(actions.update)));
  rootCmd->AddOwnedCommand(NewVersionCmd(std::move(actions.version)));
  cli::AddBuiltinCommands(*rootCmd);
  return rootCmd;
}

// Flags that were not given keep the field's default: --patch alone yields patch true and the rest
// false or empty.
BumpOptions BumpOptionsFrom(const cli::Args& args) {
  return cli::ReadFieldFlags(args, BumpFlags());
}

}  // namespace tarnwick::cmd
