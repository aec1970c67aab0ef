// Replacing a file's content so that readers see either the old or the new text,
// never a mixture, and a crash leaves one of the two on disk.
#ifndef TARNWICK_SYS_ATOMIC_FILE_H_
#define TARNWICK_SYS_ATOMIC_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/remove_on_signal.h"
#include "sys/unique_fd.h"

namespace tarnwick::sys {

// Gives the file at `path` the content `data`.
//
// When `path` is a symbolic link (or a chain of them), the file it finally names
// receives the content and the links stay as they are. The new text is written to
// a temporary file in that file's directory, flushed to disk, given the original
// file's owner, permission bits and extended attributes (its ACL among them), and
// renamed over it, so the replacement is atomic. The content is rewritten in place
// instead, which keeps the file itself (its owner, bits, attributes and other
// names) untouched, when a new file could not take its place: the directory cannot
// take a new file (no write permission, a read-only file system), the original's
// owner or attributes cannot be given to the new file, the original is not a
// regular file, has more than one name (hard links), or is a mount point of its
// own (a bind-mounted file).
//
// An in-place rewrite of a regular file leaves it whole: the old content or the new,
// never a part of one. The space the new text needs is reserved (without changing
// the file's length) before any old byte is overwritten, so a full file system
// or the file-size limit (RLIMIT_FSIZE, checked before anything is written, so
// SIGXFSZ is never raised) fails with the file as it was. The whole old text is
// then kept durably in a rollback journal (sys/rewrite_journal.h: beside the
// file, or in `journal_dir` when the file's directory cannot take one), the file
// is overwritten, cut to length and flushed with SIGINT, SIGTERM, SIGHUP and
// SIGQUIT held back, and the journal removed. A step that fails puts the old
// text back; a crash (or a file system that fails the writing back too) leaves
// the journal, and UndoInterruptedRewrite puts the old text back before the
// file is next read. A file rewritten in place must be readable as well as
// writable; one that is not fails as opening it would. No journal that can be
// made: fails with its "open <journal>: <reason>", the file untouched.
//
// A file that the process may not write is not replaced: that fails as opening
// it for writing would. A file that does not exist is created with `create_mode`
// less the file-creation mask. On failure the original file is unchanged and no
// temporary file is left behind, also when SIGINT, SIGTERM, SIGHUP or SIGQUIT
// ends the process (sys/remove_on_signal.h). The error text names the
// operation, the path and the system's reason.
Result<void> ReplaceFileContents(const std::string& path, std::string_view data,
                                 unsigned create_mode = 0644, const std::string& journal_dir = "");

// ReplaceFileContents with the new content given in pieces, and readable
// before it replaces the old: Begin, Append as often as needed, ReadAt to see
// what was appended, Commit. The content goes straight to the temporary file
// (held in memory only where the file is to be rewritten in place), so a large
// one is never held whole. Until Commit the file is untouched; a replacement
// dropped without Commit leaves no temporary file behind.
class FileReplacement {
 public:
  // Fails as ReplaceFileContents fails before it writes anything.
  static Result<FileReplacement> Begin(const std::string& path, unsigned create_mode = 0644,
                                       const std::string& journal_dir = "");

  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Adds `data` to the new content. Content beyond the file-size limit fails
  // at once ("write <path>: file too large"). After a failure the replacement
  // can only be dropped.
  Result<void> Append(std::string_view data);
  // Reads up to `size` bytes of the new content, from byte `offset`, into
  // `buffer`; returns how many (fewer only at its end).
  Result<size_t> ReadAt(size_t offset, char* buffer, size_t size) const;
  // Gives the file the new content, as ReplaceFileContents does, and fails as
  // it does.
  Result<void> Commit();

 private:
  FileReplacement() = default;

  // Gives the temporary file the original's owner, permission bits and extended
  // attributes; false when one of them cannot be given.
  Result<bool> TakeOriginalAccess();
  // Takes the content back from the temporary file, removes it, and rewrites
  // the target in place.
  Result<void> FallBackInPlace();

  std::string target_;  // the file that receives the content
  unsigned create_mode_ = 0644;
  std::string journal_dir_;
  bool exists_ = false;
  unsigned original_uid_ = 0, original_gid_ = 0, original_mode_ = 0;
  std::string temp_;                             // empty when the file is rewritten in place
  UniqueFd fd_;                                  // of temp_
  std::unique_ptr<RemoveOnSignal> remove_temp_;  // while temp_ exists
  std::string held_;                             // the content, when the file is rewritten in place
  size_t appended_ = 0;
  uint64_t size_limit_ = 0;  // RLIMIT_FSIZE when the replacement began
};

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
