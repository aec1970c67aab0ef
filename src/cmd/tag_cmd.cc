#include <string>

#include "cmd/commands.h"
#include "output/output.h"

namespace tarnwick::cmd {

cli::Command TagCmd("tag", "Tag a resource");
cli::Command bumpCmd("bump", "Bump the tag");

namespace {
bool bumpMajor = false;
bool bumpMinor = false;
bool bumpPatch = false;
bool bumpPush = false;
std::string bumpPrerelease;
std::string bumpDeployFolder;
}  // namespace

void SetUpTagCommands() {
  bumpCmd.run = [](cli::Command&, const std::vector<std::string>&) {
    output::LogInfo("bump called");
  };
  bumpCmd.BoolFlag(&bumpMajor, "major", 0, "Bump major version");
  bumpCmd.BoolFlag(&bumpMinor, "minor", 0, "Bump minor version");
  bumpCmd.BoolFlag(&bumpPatch, "patch", 0, "Bump patch version");
  bumpCmd.StringFlag(&bumpPrerelease, "prerelease", 0, "Set prerelease version");
  bumpCmd.BoolFlag(&bumpPush, "push", 0, "Push the tag");
  bumpCmd.StringFlag(&bumpDeployFolder, "hd", 0, "Bump velmora deploy file image tag as well");
  bumpCmd.MarkFlagsMutuallyExclusive({"major", "minor", "patch"});
  TagCmd.AddCommand(&bumpCmd);
}

}  // namespace tarnwick::cmd
