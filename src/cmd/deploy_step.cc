#include "cmd/deploy_step.h"

#include "cmd/commands.h"
#include "output/output.h"
#include "velmora/deploy_file.h"

namespace tarnwick::cmd {
namespace {

// The structured-log message of a failed step whose cause goes in the `error`
// attribute; null for the steps whose error says itself.
const char* StepMessage(velmora::DeployStep step) {
  switch (step) {
    case velmora::DeployStep::kWalk:
      return "Error walking through .velmora directory";
    case velmora::DeployStep::kParse:
      return "Failed to parse deploy file";
    case velmora::DeployStep::kImageNode:
      return "Failed to find image node";
    case velmora::DeployStep::kTagNode:
      return "Failed to find tag node";
    case velmora::DeployStep::kWrite:
      return "Failed to write updated deploy file";
    default:
      return nullptr;
  }
}

void Report(const velmora::DeployFailure& failure, const std::string& parentFolder) {
  const Error& error = failure.error;
  if (const char* message = StepMessage(failure.step)) {
    output::LogError(message, {{"error", error}});
  } else if (failure.step == velmora::DeployStep::kWorkingDirectory) {
    output::Console("Error getting working directory: " + error.message() + "\n");
  } else if (failure.step == velmora::DeployStep::kDeployFile) {
    output::LogError(error.message(), {{"parent_folder", parentFolder}});
  } else {
    output::LogError(error.message());
  }
}

}  // namespace

Result<void> UpdateDeployFile(const std::string& tag, const std::string& parentFolder) {
  // The data directory keeps the old text of a deploy file rewritten in place
  // whose own folder cannot take it.
  std::expected<std::string, velmora::DeployFailure> path = velmora::UpdateDeployFileTag(
      tag, parentFolder, ConfigDir, [](const std::string& restoredPath) {
        output::LogWarn(
            "Restored the deploy file's previous text, left unfinished by an "
            "interrupted run",
            {{"path", restoredPath}});
      });
  if (!path) {
    Report(path.error(), parentFolder);
    return Fail(path.error().error);
  }
  output::LogInfo("Successfully updated deploy.yaml",
                  {{"path", *path}, {"parent_folder", parentFolder}, {"new_tag", tag}});
  return {};
}

}  // namespace tarnwick::cmd
