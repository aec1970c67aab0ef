// tarnwick-deploy-rewrite TAG FOLDER: the deploy-file step of `tarnwick tag bump
// --hd FOLDER` on its own, reported as the command reports it, without the
// release-tag steps or the run sequence around them. The end-to-end tests and
// the benchmark drive it.
#include <string>
#include <utility>

#include "cmd/commands.h"
#include "cmd/deploy_step.h"
#include "output/output.h"
#include "sys/file_io.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    tarnwick::output::WriteAll(2, "usage: tarnwick-deploy-rewrite TAG FOLDER\n");
    return 2;
  }
  // The data directory, which the program's run sequence makes before any
  // command: it keeps the old text of a file rewritten in place whose own folder
  // cannot.
  if (tarnwick::Result<std::string> dir = tarnwick::cmd::DataDirPath(); dir) {
    tarnwick::cmd::ConfigDir = std::move(*dir);
    (void)tarnwick::sys::MakeDirs(tarnwick::cmd::ConfigDir, 0700);
  }
  return tarnwick::cmd::UpdateDeployFile(argv[1], argv[2]) ? 0 : 1;
}
