#include <string>

#include "cmd/commands.h"

namespace tarnwick::cmd {

cli::Command updateCmd("update", "ALPHA: Update tarnwick to the latest version");

void SetUpUpdateCommand() {
  updateCmd.run = [](cli::Command&, const std::vector<std::string>&) {};
}

}  // namespace tarnwick::cmd
