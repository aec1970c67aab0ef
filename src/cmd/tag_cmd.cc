#include <optional>
#include <string>

#include "cmd/commands.h"
#include "git/next_version.h"
#include "git/tag.h"
#include "output/output.h"
#include "velmora/deploy_file.h"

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

// Ends a failed bump: the error record has been written, and a release script
// must not go on as if the tag had been made.
[[noreturn]] void failBump() { output::Exit(1); }

// Creates the tag of a computed version, or logs why the version or the tag
// could not be made and ends the run. Returns the version that now exists.
git::TagVersion createNext(const Result<git::TagVersion>& next, const char* failure) {
  if (!next) {
    output::LogError(failure, {{"error", next.error()}});
    failBump();
  }
  Result<void> created = git::CreateTag(*next);
  if (!created) {
    output::LogError("error creating tag", {{"error", created.error()}});
    failBump();
  }
  output::LogInfo("latest tag", {{"latest", next->String()}});
  return *next;
}

// The steps of `tag bump`, in order. Each version step reads the repository
// afresh, so a prerelease step sees the tag a patch step has just made.
void runBump() {
  output::LogInfo("bump called");
  std::optional<git::TagVersion> current;
  if (bumpMajor) current = createNext(git::BumpMajorTag(), "error bumping major tag");
  if (bumpMinor) current = createNext(git::BumpMinorTag(), "error bumping minor tag");
  if (bumpPatch) current = createNext(git::BumpPatchTag(), "error bumping patch tag");
  if (!bumpPrerelease.empty()) {
    current = createNext(git::SetPrereleaseTag(bumpPrerelease), "error setting prerelease tag");
  }

  if (bumpPush) {
    if (!current) {
      output::LogError("no latest tag to push");
      failBump();
    }
    Result<void> pushed = git::PushTag(*current);
    if (!pushed) {
      output::LogError("error pushing tag", {{"error", pushed.error()}});
      failBump();
    }
  }

  if (!bumpDeployFolder.empty()) {
    if (!current) {
      output::LogError("no tag created to write into the deploy file",
                       {{"parent_folder", bumpDeployFolder}});
      failBump();
    }
    // The tag's own name, "v" kept, is what the deploy file receives.
    velmora::UpdateDeployFileTag(current->tagName, bumpDeployFolder);
  }
}

}  // namespace

void SetUpTagCommands() {
  bumpCmd.run = [](cli::Command&, const std::vector<std::string>&) { runBump(); };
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
