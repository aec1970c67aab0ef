/*
 * Assembles the whole failure line for a single Console call, then ends the process.
 */
#include "cmd/exit_error.h"

#include <string>

#include "output/output.h"

namespace tarnwick::cmd {

void exitError(std::string_view message) {
  std::string line = "❌ ";
  line += message;
  line += '\n';
  output::Console(line);
  output::Exit(1);
}

}  // namespace tarnwick::cmd
