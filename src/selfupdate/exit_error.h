// The failure exit of the update command.
#ifndef TARNWICK_SELFUPDATE_EXIT_ERROR_H_
#define TARNWICK_SELFUPDATE_EXIT_ERROR_H_

#include <string_view>

namespace tarnwick::selfupdate {

// Writes "❌ " + `message` + "\n" to standard output with one write and ends the
// process at once with status 1. Nothing runs afterwards: open files, responses
// and the work directory are left to the operating system, and the store is not
// closed. A message with line feeds gives several lines.
[[noreturn]] void exitError(std::string_view message);

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_EXIT_ERROR_H_
