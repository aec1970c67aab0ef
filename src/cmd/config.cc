#include "cmd/commands.h"

namespace tarnwick::cmd {

void initConfig() {}

}  // namespace tarnwick::cmd
