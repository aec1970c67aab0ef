#include "sys/rewrite_in_place.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/remove_on_signal.h"
#include "sys/rewrite_journal.h"
#include "sys/unique_fd.h"

namespace tarnwick::sys {
namespace {

// Writes all of `data` at `offset` through `calls`.
Result<void> WriteAllAt(const InPlaceCalls& calls, int fd, std::string_view data, uint64_t offset,
                        const std::string& path) {
  while (!data.empty()) {
    ssize_t n = calls.write_at(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PathError("write", path, errno));
    if (n == 0) return Fail(PathError("write", path, EIO));
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

// fsync fails with EINVAL on files that cannot be synced (some special files),
// which have nothing to flush.
bool Synced(const InPlaceCalls& calls, int fd) { return calls.sync(fd) == 0 || errno == EINVAL; }

// Gives the regular file `path`, open read-write as `fd` and of status `st`, the
// content `data`, leaving it whole on failure (see ReplaceFileContents). The old
// text is kept in a journal (RewriteJournal) before any byte of the file changes,
// and the steps that change it run with terminating signals held back; a crash
// in between is undone by UndoInterruptedRewrite.
Result<void> RewriteRegularFile(int fd, const struct stat& st, const std::string& path,
                                std::string_view data, const InPlaceCalls& calls,
                                const std::string& journal_dir) {
  const uint64_t old_size = static_cast<uint64_t>(st.st_size);
  const uint64_t new_size = data.size();
  if (new_size > FileSizeLimit()) return Fail(PathError("write", path, EFBIG));
  if (old_size > kMaxJournalSize) return Fail(PathError("read", path, EFBIG));
  std::string old_text(old_size, '\0');
  Result<bool> read = ReadFullyAt(fd, path, 0, old_text.data(), old_text.size());
  if (!read) return Fail(read.error());
  if (!*read) return Fail("read " + path + ": file changed while it was read");

  // Reserving the whole range (without changing the length, so that a crash
  // leaves no trailing zeros) also fills holes, so that overwriting and writing
  // back need no new blocks. A file system that cannot reserve goes on without.
  if (new_size > 0 && calls.allocate(fd, 0, static_cast<off_t>(new_size)) != 0) {
    int err = errno;
    if (err != EOPNOTSUPP && err != ENOSYS) return Fail(PathError("write", path, err));
  }
  Result<RewriteJournal> journal = RewriteJournal::Write(path, st, old_text, journal_dir);
  if (!journal) return Fail(journal.error());

  SignalBlock hold_signals;
  // Puts the old text back; the journal goes only once that is on disk, so that
  // the next run undoes what this one could not.
  auto undo = [&](Error error) -> Result<void> {
    bool restored = WriteAllAt(calls, fd, old_text, 0, path).has_value() &&
                    calls.truncate(fd, static_cast<off_t>(old_size)) == 0 && Synced(calls, fd);
    if (!restored || !journal->Finish()) {
      journal->Keep();
      return Fail(error.message() + " (the previous text is kept in " + journal->path() +
                  " and put back by the next run)");
    }
    return Fail(std::move(error));
  };
  if (Result<void> written = WriteAllAt(calls, fd, data, 0, path); !written) {
    return undo(written.error());
  }
  if (new_size < old_size && calls.truncate(fd, static_cast<off_t>(new_size)) != 0) {
    return undo(PathError("truncate", path, errno));
  }
  if (!Synced(calls, fd)) return undo(PathError("sync", path, errno));
  if (Result<void> finished = journal->Finish(); !finished) return undo(finished.error());
  return {};
}

// Rewrites a file that is not a regular one (a device, a pipe with a reader):
// it has no old content to keep.
Result<void> RewriteSpecialFile(int fd, const std::string& path, std::string_view data) {
  if (Result<void> written = WriteFully(fd, data, path); !written) return written;
  if (ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
    return Fail(PathError("truncate", path, errno));
  }
  if (fsync(fd) != 0 && errno != EINVAL) return Fail(PathError("sync", path, errno));
  return {};
}

}  // namespace

InPlaceCalls SystemInPlaceCalls() {
  return {
      .allocate = [](int fd, off_t offset,
                     off_t length) { return fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length); },
      .write_at = [](int fd, const void* data, size_t size,
                     off_t offset) { return pwrite(fd, data, size, offset); },
      .truncate = [](int fd, off_t length) { return ftruncate(fd, length); },
      .sync = [](int fd) { return fsync(fd); },
  };
}

Result<void> RewriteInPlace(const std::string& path, std::string_view data, unsigned create_mode,
                            const InPlaceCalls& calls, const std::string& journal_dir) {
  // A regular file is opened for reading too, to keep the bytes it overwrites.
  // Any other kind is opened for writing only, non-blocking: a named pipe
  // without a reader fails at once instead of waiting for one (the writes then
  // block as usual).
  struct stat st;
  bool regular = stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
  UniqueFd fd(open(path.c_str(),
                   (regular ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                   create_mode));
  if (!fd) return Fail(PathError("open", path, errno));
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  if (fstat(fd.get(), &st) != 0) return Fail(PathError("stat", path, errno));
  Result<void> written;
  if (S_ISREG(st.st_mode)) {
    written = RewriteRegularFile(fd.get(), st, path, data, calls, journal_dir);
  } else if (regular) {  // something else was put in its place meanwhile
    written = Fail("open " + path + ": not a regular file");
  } else {
    written = RewriteSpecialFile(fd.get(), path, data);
  }
  if (!written) return written;
  // A regular file's new text is on disk already (synced, its journal gone): a
  // failing close could only report a failure of what has succeeded.
  if (S_ISREG(st.st_mode)) return {};
  return CloseFile(std::move(fd), path);
}

}  // namespace tarnwick::sys
