// Whole-file reads and writes for tests, which set up and inspect files of
// their own. Test code only: the program reads files from outside through
// ReadRegularFile (bounded, never waiting on a FIFO) and writes them through
// the atomic replacements of atomic_file.h.
#ifndef TARNWICK_SYS_TESTING_WHOLE_FILE_H_
#define TARNWICK_SYS_TESTING_WHOLE_FILE_H_

#include <errno.h>
#include <fcntl.h>

#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/file_io.h"
#include "sys/unique_fd.h"

namespace tarnwick::sys {

// The whole content of the file at `path` (symbolic links followed). Fails with
// PathError's text: "open ..." when the file cannot be opened, "read ..." when it
// cannot be read (a directory, for one).
inline Result<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(PathError("open", path, errno));
  return ReadAll(fd.get(), path);
}

// Writes `data` to `path`, creating the file with `mode` (less the file-creation
// mask) or truncating it. Not atomic. Fails with PathError's text ("open",
// "write" or "close").
inline Result<void> WriteWholeFile(const std::string& path, std::string_view data, unsigned mode) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return Fail(PathError("open", path, errno));
  if (Result<void> written = WriteFully(fd.get(), data, path); !written) return written;
  return CloseFile(std::move(fd), path);
}

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_TESTING_WHOLE_FILE_H_
