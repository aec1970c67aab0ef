// Replacing a file's content so that readers see either the old or the new text,
// never a mixture, and a crash leaves one of the two on disk.
#ifndef TARNWICK_SYS_ATOMIC_FILE_H_
#define TARNWICK_SYS_ATOMIC_FILE_H_

#include <string>
#include <string_view>

#include "sys/error.h"

namespace tarnwick::sys {

// Gives the file at `path` the content `data`.
//
// When `path` is a symbolic link (or a chain of them), the file it finally names
// receives the content and the links stay as they are. The new text is written to
// a temporary file in that file's directory, flushed to disk, given the original
// file's permission bits and owner, and renamed over it, so the replacement is
// atomic. Only when that directory cannot take a new file (no write permission, a
// read-only file system), when the original's owner cannot be given to the new
// file, or when the original is not a regular file, is the content rewritten in
// place, which keeps the file itself (its owner, bits and links) untouched.
//
// A file that the process may not write is not replaced: that fails as opening
// it for writing would. A file that does not exist is created with `create_mode` less the
// file-creation mask. On failure the original file is unchanged (except after a failed in-place
// rewrite) and no temporary file is left behind. The error text names the
// operation, the path and the system's reason.
Result<void> ReplaceFileContents(const std::string& path, std::string_view data,
                                 unsigned create_mode = 0644);

// The path of the file that `path` finally names: every symbolic link in its
// last element is followed, each link's text taken against the directory the
// link really is in, and the directory part is resolved by the kernel, so the
// result has no links or ".." in its directory part. A dangling link gives the
// path it points to (if that path's directory exists). Fails with "open <path>:
// too many levels of symbolic links" for a loop, and with the system's reason
// when a directory on the way is missing or cannot be searched. Exposed for tests.
Result<std::string> ResolveFinalLink(const std::string& path);

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_ATOMIC_FILE_H_
