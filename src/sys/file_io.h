// Whole-file reads and the error texts of file-system calls.
#ifndef TARNWICK_SYS_FILE_IO_H_
#define TARNWICK_SYS_FILE_IO_H_

#include <string>
#include <string_view>

#include "sys/error.h"

namespace tarnwick::sys {

// The system's text for `err` with its first letter in lower case ("permission
// denied"), as file-system failures are worded throughout the program.
std::string SystemReason(int err);

// "<op> <path>: <reason>", the reason being the system's text for `err` with its
// first letter in lower case ("open /srv/a: permission denied").
Error PathError(std::string_view op, std::string_view path, int err);

// The whole content of the file at `path` (symbolic links followed). Fails with
// PathError's text: "open ..." when the file cannot be opened, "read ..." when it
// cannot be read (a directory, for one).
Result<std::string> ReadWholeFile(const std::string& path);

// Writes `data` to `path`, creating the file with `mode` (less the file-creation
// mask) or truncating it. Not atomic: use ReplaceFileContents for files that must
// never be seen half-written.
Result<void> WriteWholeFile(const std::string& path, std::string_view data, unsigned mode);

// The process's file-creation mask (umask). Reading it means setting it for a
// moment, so no other thread may be creating files at the same time.
unsigned FileCreationMask();

// Creates the directory `path` and any missing parents, each with `mode` less the
// file-creation mask. An existing directory is left as it is; an existing entry of
// another kind fails with "mkdir <path>: not a directory".
Result<void> MakeDirs(const std::string& path, unsigned mode);

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_FILE_IO_H_
