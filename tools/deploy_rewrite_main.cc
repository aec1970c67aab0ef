// tarnwick-deploy-rewrite TAG FOLDER: the deploy-file step of `tarnwick tag bump
// --hd FOLDER` on its own, reported as the command reports it, without the
// release-tag steps or the run sequence around them. The end-to-end tests and
// the benchmark drive it.
#include <string>

#include "cmd/deploy_step.h"
#include "output/output.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    tarnwick::output::WriteAll(2, "usage: tarnwick-deploy-rewrite TAG FOLDER\n");
    return 2;
  }
  return tarnwick::cmd::UpdateDeployFile(argv[1], argv[2]) ? 0 : 1;
}
