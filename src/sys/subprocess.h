// The one place that starts child processes: posix_spawn with an argument
// vector, never a shell string built from input.
#ifndef TARNWICK_SYS_SUBPROCESS_H_
#define TARNWICK_SYS_SUBPROCESS_H_

#include <optional>
#include <string>
#include <vector>

#include "sys/error.h"
#include "sys/file_io.h"
#include "sys/limits.h"

namespace tarnwick::sys {

struct SpawnOptions {
  bool capture_stdout = false;  // false: the child writes to our standard output
  bool discard_stderr = false;  // true: the child's standard error goes to /dev/null
  // true: the child's standard error is collected (its first kMaxCapturedStderr
  // bytes; the rest is read and dropped). Wins over discard_stderr.
  bool capture_stderr = false;
  // The child's standard input: these bytes, read from a file in memory (so
  // that a child that never reads them cannot block us); the null device when
  // unset.
  std::optional<std::string> stdin_text;
};

struct ProcessResult {
  int exit_status = 0;      // valid when term_signal == 0
  int term_signal = 0;      // the signal that ended the child, or 0
  std::string stdout_text;  // when captured
  std::string stderr_text;  // when captured

  bool ok() const { return term_signal == 0 && exit_status == 0; }
  // "exit status N" or "signal: <name>".
  std::string Describe() const;
};

// Looks `argv[0]` up on PATH (unless it holds a slash), starts it, waits for it.
// Only PATH's absolute entries are searched: an unset or empty PATH, and empty or
// relative entries, never find a program in the working directory.
// Fails only when the child cannot be started: `exec: "git": executable file not
// found in $PATH` for a missing program (of the not-found kind, IsNotFound in
// sys/file_io.h), the system's text otherwise; or, after it ended, when its
// captured output could not be read ("read pipe: <reason>"). A child that ran is
// a ProcessResult whatever its status; see RunChecked for the usual test.
Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const SpawnOptions& options);

// Like RunProcess, but a non-zero exit or a signal is an error with Describe()'s
// text. Returns the child's captured standard output.
Result<std::string> RunChecked(const std::vector<std::string>& argv, const SpawnOptions& options);

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_SUBPROCESS_H_
