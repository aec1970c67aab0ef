// The deploy-file step of `tag bump --hd FOLDER`, reported to the user.
#ifndef TARNWICK_CMD_DEPLOY_STEP_H_
#define TARNWICK_CMD_DEPLOY_STEP_H_

#include <string>

#include "sys/error.h"

namespace tarnwick::cmd {

// Writes `tag` into the deploy file of the folder named `parentFolder`
// (velmora::UpdateDeployFileTag) and reports the outcome: "Successfully updated
// deploy.yaml" in the structured log, or the failure's line, worded for its
// step (a console line when the working directory cannot be had, a
// structured-log error otherwise). Returns the failure's cause; the caller
// decides how the run ends. A rewrite of the file that an interrupted run left
// unfinished is undone first, with the structured-log warning "Restored the
// deploy file's previous text, left unfinished by an interrupted run" path=<path>.
Result<void> UpdateDeployFile(const std::string& tag, const std::string& parentFolder);

}  // namespace tarnwick::cmd

#endif  // TARNWICK_CMD_DEPLOY_STEP_H_
