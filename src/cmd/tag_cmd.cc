#include <optional>
#include <string>

#include "cmd/commands.h"
#include "cmd/deploy_step.h"
#include "git/next_version.h"
#include "git/tag.h"
#include "output/output.h"

namespace tarnwick::cmd {

namespace {

// Ends a failed bump: the error record has been written, and a release script
// must not go on as if the tag had been made.
[[noreturn]] void FailBump() { output::Exit(1); }

// Creates the tag of a computed version, or logs why the version or the tag
// could not be made and ends the run. Returns the version that now exists.
git::TagVersion CreateNext(const Result<git::TagVersion>& next, const char* failure) {
  if (!next) {
    output::LogError(failure, {{"error", next.error()}});
    FailBump();
  }
  Result<void> created = git::CreateTag(*next);
  if (!created) {
    output::LogError("error creating tag", {{"error", created.error()}});
    FailBump();
  }
  output::LogInfo("latest tag", {{"latest", next->String()}});
  return *next;
}

}  // namespace

// The steps of `tag bump`, in order. Each version step reads the repository
// afresh, so a prerelease step sees the tag a patch step has just made.
void RunBump(const BumpOptions& options) {
  output::LogInfo("bump called");
  std::optional<git::TagVersion> current;
  if (options.major) current = CreateNext(git::BumpMajorTag(), "error bumping major tag");
  if (options.minor) current = CreateNext(git::BumpMinorTag(), "error bumping minor tag");
  if (options.patch) current = CreateNext(git::BumpPatchTag(), "error bumping patch tag");
  if (!options.prerelease.empty()) {
    current = CreateNext(git::SetPrereleaseTag(options.prerelease), "error setting prerelease tag");
  }

  if (options.push) {
    if (!current) {
      output::LogError("no latest tag to push");
      FailBump();
    }
    Result<void> pushed = git::PushTag(*current);
    if (!pushed) {
      output::LogError("error pushing tag", {{"error", pushed.error()}});
      FailBump();
    }
  }

  if (!options.velmoraDeploy.empty()) {
    if (!current) {
      output::LogError("no tag created to write into the deploy file",
                       {{"parent_folder", options.velmoraDeploy}});
      FailBump();
    }
    // The tag's own name, "v" kept, is what the deploy file receives.
    if (!UpdateDeployFile(current->tagName, options.velmoraDeploy)) FailBump();
  }
}

}  // namespace tarnwick::cmd
