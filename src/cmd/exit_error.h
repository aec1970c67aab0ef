// The failure exit of the update command.
#ifndef TARNWICK_CMD_EXIT_ERROR_H_
#define TARNWICK_CMD_EXIT_ERROR_H_

#include <string_view>
#include <type_traits>
#include <utility>

#include "sys/error.h"

namespace tarnwick::cmd {

// Writes "❌ " + `message` + "\n" to standard output with one write and ends the
// process at once with status 1. Nothing runs afterwards: open files and
// responses are left to the operating system (the update command removes its
// work directory before it calls this), and the store is not closed. A message
// with line feeds gives several lines.
[[noreturn]] void exitError(std::string_view message);

// The value of `result`; a failure ends the process through exitError with the
// failure's message.
template <typename T>
T ValueOrExit(Result<T> result) {
  if (!result) exitError(result.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace tarnwick::cmd

#endif  // TARNWICK_CMD_EXIT_ERROR_H_
