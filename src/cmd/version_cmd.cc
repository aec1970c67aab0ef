/*
 * Prints the version, commit and date held in the version namespace as one text of three labelled
 * lines.
 */
#include <string>

#include "cmd/commands.h"
#include "output/output.h"
#include "version/version.h"

namespace tarnwick::cmd {

void RunVersion() {
  output::Console(std::string("Version: ") + version::Version + "\n" + "Git Commit:    " +
                  version::Commit + "\n" + "Build Date:    " + version::Date + "\n");
}

}  // namespace tarnwick::cmd
