#include "sys/rewrite_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "sys/atomic_file.h"
#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/path.h"

namespace tarnwick::sys {
namespace {

// Layout: the magic line; device, inode, birth time, old size and path size as
// 64-bit little-endian numbers; the path; the old text; a 64-bit FNV-1a checksum
// of everything before it.
constexpr std::string_view kMagic = "tarnwick rewrite journal 1\n";
constexpr size_t kNumbers = 5 * 8;
constexpr size_t kChecksumSize = 8;

class Checksum {
 public:
  void Add(std::string_view bytes) {
    for (unsigned char b : bytes) {
      hash_ ^= b;
      hash_ *= 0x100000001b3ULL;
    }
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ULL;
};

void PutNumber(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t GetNumber(std::string_view bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// When the file at `path` was made, in nanoseconds, or 0 where the file system
// does not tell. With the device and inode it names the very file: a file
// removed and made anew may get the old one's inode number, not its birth time.
uint64_t BirthTime(const std::string& path) {
  struct statx st;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0 ||
      (st.stx_mask & STATX_BTIME) == 0) {
    return 0;
  }
  return static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
}

std::string InFallback(const std::string& dir, const struct stat& st) {
  return JoinPath(
      {dir, "rewrite-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".journal"});
}

// What a journal's bytes say.
struct Record {
  enum Kind { kForeign, kTorn, kValid } kind = kForeign;
  uint64_t device = 0, inode = 0, birth = 0;
  std::string_view path, old_text;
};

Record Decode(std::string_view bytes) {
  Record record;
  if (bytes.size() < kMagic.size()) {
    // Cut short in its first bytes (an empty file among them).
    if (kMagic.starts_with(bytes)) record.kind = Record::kTorn;
    return record;
  }
  if (!bytes.starts_with(kMagic)) return record;
  record.kind = Record::kTorn;
  size_t at = kMagic.size();
  if (bytes.size() < at + kNumbers + kChecksumSize) return record;
  record.device = GetNumber(bytes, at);
  record.inode = GetNumber(bytes, at + 8);
  record.birth = GetNumber(bytes, at + 16);
  uint64_t old_size = GetNumber(bytes, at + 24);
  uint64_t path_size = GetNumber(bytes, at + 32);
  at += kNumbers;
  uint64_t room = bytes.size() - at - kChecksumSize;
  if (path_size > room || old_size != room - path_size) return record;
  Checksum sum;
  sum.Add(bytes.substr(0, bytes.size() - kChecksumSize));
  if (sum.value() != GetNumber(bytes, bytes.size() - kChecksumSize)) return record;
  record.path = bytes.substr(at, path_size);
  record.old_text = bytes.substr(at + path_size, old_size);
  record.kind = Record::kValid;
  return record;
}

// Puts `old_text` back into the file at `target`, which must still be the file
// of `st`, and flushes it.
Result<void> Restore(const std::string& target, const struct stat& st, std::string_view old_text) {
  UniqueFd fd(open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Fail(PathError("open", target, errno));
  struct stat now;
  if (fstat(fd.get(), &now) != 0) return Fail(PathError("stat", target, errno));
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    return Fail("open " + target + ": file changed while it was restored");
  }
  if (Result<void> written = WriteFully(fd.get(), old_text, target); !written) return written;
  if (ftruncate(fd.get(), static_cast<off_t>(old_text.size())) != 0) {
    return Fail(PathError("truncate", target, errno));
  }
  if (fsync(fd.get()) != 0) return Fail(PathError("sync", target, errno));
  return {};
}

// The journal's name beside the file `target`.
std::string JournalBeside(const std::string& target) {
  std::string name = ".";
  name += BaseName(target);
  name += ".journal";
  return JoinPath({DirName(target), name});
}

}  // namespace

Result<RewriteJournal> RewriteJournal::Write(const std::string& target, const struct stat& st,
                                             std::string_view old_text,
                                             const std::string& fallback_dir) {
  std::string header(kMagic);
  PutNumber(header, static_cast<uint64_t>(st.st_dev));
  PutNumber(header, static_cast<uint64_t>(st.st_ino));
  PutNumber(header, BirthTime(target));
  PutNumber(header, old_text.size());
  PutNumber(header, target.size());
  header += target;
  Checksum sum;
  sum.Add(header);
  sum.Add(old_text);
  std::string trailer;
  PutNumber(trailer, sum.value());

  RewriteJournal journal;
  journal.path_ = JournalBeside(target);
  const uint64_t size = header.size() + old_text.size() + trailer.size();
  if (size > FileSizeLimit()) return Fail(PathError("write", journal.path_, EFBIG));
  UniqueFd fd;
  {
    // Created and registered with no signal in between, so none leaves it behind.
    SignalBlock hold_signals;
    fd.reset(
        open(journal.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && (errno == EACCES || errno == EPERM || errno == EROFS) && !fallback_dir.empty()) {
      journal.path_ = InFallback(fallback_dir, st);
      fd.reset(
          open(journal.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (!fd) return Fail(PathError("open", journal.path_, errno));
    journal.remove_on_signal_ = std::make_unique<RemoveOnSignal>(journal.path_);
  }
  auto abandon = [&](Error error) -> Result<RewriteJournal> {
    fd.reset();
    unlink(journal.path_.c_str());
    return Fail(std::move(error));
  };
  Result<void> written = WriteFully(fd.get(), header, journal.path_);
  if (written) written = WriteFully(fd.get(), old_text, journal.path_);
  if (written) written = WriteFully(fd.get(), trailer, journal.path_);
  if (!written) return abandon(written.error());
  if (fsync(fd.get()) != 0) return abandon(PathError("sync", journal.path_, errno));
  if (Result<void> closed = CloseFile(std::move(fd), journal.path_); !closed) {
    return abandon(closed.error());
  }
  // A journal whose name may be lost must not be relied on: here a failed sync counts.
  if (Result<void> synced = SyncDirectory(DirName(journal.path_)); !synced) {
    return abandon(synced.error());
  }
  return journal;
}

Result<void> RewriteJournal::Finish() {
  if (unlink(path_.c_str()) != 0) return Fail(PathError("remove", path_, errno));
  remove_on_signal_.reset();
  (void)SyncDirectory(DirName(path_));
  return {};
}

Result<JournalOutcome> UndoInterruptedRewrite(const std::string& path,
                                              const std::string& fallback_dir) {
  Result<std::string> target = ResolveFinalLink(path);
  if (!target) return Fail(target.error());
  struct stat st;
  if (stat(target->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return JournalOutcome::kNone;

  std::vector<std::string> places{JournalBeside(*target)};
  if (!fallback_dir.empty()) places.push_back(InFallback(fallback_dir, st));
  for (const std::string& place : places) {
    UniqueFd fd(open(place.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
      if (errno == ENOENT || errno == ELOOP || errno == ENXIO) continue;
      // A data directory this user cannot reach holds no journal this user wrote.
      if (place != places.front() && (errno == EACCES || errno == ENOTDIR)) continue;
      return Fail(PathError("open", place, errno));
    }
    struct stat js;
    if (fstat(fd.get(), &js) != 0) return Fail(PathError("stat", place, errno));
    if (!S_ISREG(js.st_mode) || static_cast<uint64_t>(js.st_size) > kMaxJournalSize) continue;
    Result<std::string> bytes = ReadAll(fd.get(), place);
    if (!bytes) return Fail(bytes.error());
    fd.reset();
    Record record = Decode(*bytes);
    if (record.kind == Record::kForeign) continue;
    SignalBlock hold_signals;
    bool ours = record.kind == Record::kValid && record.path == *target &&
                record.device == static_cast<uint64_t>(st.st_dev) &&
                record.inode == static_cast<uint64_t>(st.st_ino) &&
                record.birth == BirthTime(*target);
    if (ours) {
      if (Result<void> restored = Restore(*target, st, record.old_text); !restored) {
        return Fail(restored.error());
      }
    }
    if (unlink(place.c_str()) != 0) return Fail(PathError("remove", place, errno));
    (void)SyncDirectory(DirName(place));
    return ours ? JournalOutcome::kRestored : JournalOutcome::kDiscarded;
  }
  return JournalOutcome::kNone;
}

}  // namespace tarnwick::sys
