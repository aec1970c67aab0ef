#include "cmd/deploy_step.h"

#include "output/output.h"
#include "velmora/deploy_file.h"

namespace tarnwick::cmd {
namespace {

void Report(const velmora::DeployFailure& failure, const std::string& parentFolder) {
  const Error& error = failure.error;
  switch (failure.step) {
    case velmora::DeployStep::kWorkingDirectory:
      output::Console("Error getting working directory: " + error.message() + "\n");
      return;
    case velmora::DeployStep::kPlatformDirectory:
      output::LogError(error.message());
      return;
    case velmora::DeployStep::kWalk:
      output::LogError("Error walking through .velmora directory", {{"error", error}});
      return;
    case velmora::DeployStep::kDeployFile:
      output::LogError(error.message(), {{"parent_folder", parentFolder}});
      return;
    case velmora::DeployStep::kParse:
      output::LogError("Failed to parse deploy file", {{"error", error}});
      return;
    case velmora::DeployStep::kImageNode:
      output::LogError("Failed to find image node", {{"error", error}});
      return;
    case velmora::DeployStep::kTagNode:
      output::LogError("Failed to find tag node", {{"error", error}});
      return;
    case velmora::DeployStep::kWrite:
      output::LogError("Failed to write updated deploy file", {{"error", error}});
      return;
  }
}

}  // namespace

Result<void> UpdateDeployFile(const std::string& tag, const std::string& parentFolder) {
  std::expected<std::string, velmora::DeployFailure> path =
      velmora::UpdateDeployFileTag(tag, parentFolder);
  if (!path) {
    Report(path.error(), parentFolder);
    return Fail(path.error().error);
  }
  output::LogInfo("Successfully updated deploy.yaml",
                  {{"path", *path}, {"parent_folder", parentFolder}, {"new_tag", tag}});
  return {};
}

}  // namespace tarnwick::cmd
