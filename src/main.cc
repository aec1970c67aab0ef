/*
 * Passes the command line to Execute and reports status 0 once that returns.
 */
#include "cmd/root.h"

int main(int argc, char** argv) {
  tarnwick::cmd::Execute(argc, argv);
  return 0;
}
