// Rewriting a file's content in place, for a file that a new one cannot
// replace: the file itself (owner, bits, attributes, other names) stays, and a
// regular file is left whole, old text or new, with the old text kept in a
// rollback journal (sys/rewrite_journal.h) while it changes. ReplaceFileContents
// (sys/atomic_file.h) falls back on this; the steps are described there.
#ifndef TARNWICK_SYS_REWRITE_IN_PLACE_H_
#define TARNWICK_SYS_REWRITE_IN_PLACE_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace tarnwick::sys {

// The system calls that rewrite a regular file in place, each failing as the
// system call does (-1 and errno). Tests put in ones that fail on purpose.
struct InPlaceCalls {
  // fallocate(2) with FALLOC_FL_KEEP_SIZE: reserves [offset, offset + length)
  // without changing the file's length.
  std::function<int(int fd, off_t offset, off_t length)> allocate;
  std::function<ssize_t(int fd, const void* data, size_t size, off_t offset)> write_at;
  std::function<int(int fd, off_t length)> truncate;
  std::function<int(int fd)> sync;
};

// The real system calls.
InPlaceCalls SystemInPlaceCalls();

// The in-place rewrite of ReplaceFileContents, through `calls` for a regular
// file: `path` (no symbolic link) gets the content `data`, or is created with
// `create_mode` less the file-creation mask. Fails as ReplaceFileContents
// describes for its in-place rewrite.
Result<void> RewriteInPlace(const std::string& path, std::string_view data, unsigned create_mode,
                            const InPlaceCalls& calls, const std::string& journal_dir = "");

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_REWRITE_IN_PLACE_H_
