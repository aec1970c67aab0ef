// The home directory of the user the program runs as.
#ifndef TARNWICK_SYS_HOME_DIR_H_
#define TARNWICK_SYS_HOME_DIR_H_

#include <string>

#include "sys/error.h"

namespace tarnwick::sys {

// The user's home directory: HOME when set and not empty (unchanged); else the
// sixth field of `getent passwd <uid>`; else the output of `sh -c "cd && pwd"`.
// Fails with the failing child's text, or "blank output when reading home
// directory" when the shell prints nothing.
Result<std::string> HomeDir();

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_HOME_DIR_H_
