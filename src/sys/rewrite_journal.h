// A rollback journal for a file whose content is rewritten in place: before the
// first byte of the file changes, its whole old text is kept durably in a file of
// its own, so that a rewrite cut short by a crash can be undone by the next run.
//
// The journal of the file <dir>/<name> is <dir>/.<name>.journal; when <dir> cannot
// take a new file (a folder closed to the user, a read-only file system under a
// writable bind-mounted file), it is "<fallback>/rewrite-<device>-<inode>.journal"
// in a directory of the caller's choosing (the program's data directory). It
// holds a header naming the file (its path, device, inode and, where the file
// system keeps it, birth time), the old text and
// a checksum over all of it, so that a journal cut short while it was written, or
// one whose file has since been replaced by another, is never applied.
#ifndef TARNWICK_SYS_REWRITE_JOURNAL_H_
#define TARNWICK_SYS_REWRITE_JOURNAL_H_

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/limits.h"
#include "sys/remove_on_signal.h"

namespace tarnwick::sys {

// A journal written for one rewrite. Until Finish, a signal that ends the process
// removes it (the file it guards is not touched outside a window in which those
// signals are held back); dropped without Finish it stays on disk, for the next
// run to undo the rewrite.
class RewriteJournal {
 public:
  // Writes the journal of the regular file `target` (a path without symbolic
  // links, as ResolveFinalLink gives), whose status is `st` and whose whole text
  // is `old_text`, flushes it and its directory to disk. Fails, leaving no journal,
  // with "open <journal>: <reason>" (one already there: "file exists"), "write
  // <journal>: <reason>" or "sync <journal>: <reason>"; a journal larger than the
  // file-size limit fails with "file too large" before anything is written.
  static Result<RewriteJournal> Write(const std::string& target, const struct stat& st,
                                      std::string_view old_text, const std::string& fallback_dir);

  RewriteJournal(RewriteJournal&&) noexcept = default;
  RewriteJournal& operator=(RewriteJournal&&) noexcept = default;
  ~RewriteJournal() = default;

  // Removes the journal: the file holds a whole text again. Fails with "remove
  // <journal>: <reason>"; the directory is then synced best effort.
  Result<void> Finish();

  // Keeps the journal on disk whatever ends the process: the file it guards is
  // no longer whole, and the next run must find it.
  void Keep() { remove_on_signal_.reset(); }

  const std::string& path() const { return path_; }

 private:
  RewriteJournal() = default;
  std::string path_;
  std::unique_ptr<RemoveOnSignal> remove_on_signal_;
};

// What UndoInterruptedRewrite found.
enum class JournalOutcome {
  kNone,       // no journal of the file
  kRestored,   // a journal whose rewrite was cut short: the old text is back
  kDiscarded,  // a journal cut short while it was written, or of a file that has
               // since been replaced: removed, the file left as it is
};

// Looks for a journal of the file that `path` finally names (links followed as
// ResolveFinalLink follows them), beside it and in `fallback_dir` (when not empty),
// and undoes the rewrite it records: the file gets its old text and length back,
// is flushed, and the journal is removed. Terminating signals are held back
// meanwhile. A file that has the journal's name but is not a journal of ours
// (wrong header, another kind of file, larger than kMaxJournalSize) is left alone
// and counts as none. Fails with the system's reason when the journal or the
// file cannot be read or written; the journal then stays for the next run.
Result<JournalOutcome> UndoInterruptedRewrite(const std::string& path,
                                              const std::string& fallback_dir);

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_REWRITE_JOURNAL_H_
