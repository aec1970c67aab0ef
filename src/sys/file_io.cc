/*
 * Wraps POSIX file calls so that failures come back as Error values with the operation, path and
 * reason, and with ENOENT and ENOTDIR as kinds callers can test. The descriptor helpers retry
 * after EINTR, and the larger operations are built on them. ReadRegularFile opens without waiting,
 * checks type and size on the open descriptor, then reads up to a limit. WriteNewFile fills and
 * syncs a temporary file before giving it the final name without replacing anything there.
 */
#include "sys/file_io.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "sys/prefault.h"
#include "sys/remove_on_signal.h"

namespace tarnwick::sys {
namespace {

// "read <path>: <reason>" for a file of another type than regular.
Error NotRegularError(std::string_view path, bool directory) {
  std::string text = "read " + std::string(path) + ": " +
                     (directory ? SystemReason(EISDIR) : std::string("not a regular file"));
  return Error(std::move(text), ErrorKind::kNotRegular);
}

// Opens `path` for reading without waiting on anything (see OpenRegularFile).
Result<UniqueFd> OpenNonBlocking(const std::string& path) {
  // O_NONBLOCK lets a FIFO without a writer open at once, and O_NOCTTY keeps a terminal from
  // becoming the process's controlling one.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Fail(PathError("open", path, errno));
  return fd;
}

}  // namespace

std::string SystemReason(int err) {
  std::string reason = strerror(err);
  if (!reason.empty()) {
    // "No such file" becomes "no such file", to read on after a colon. The cast matters because
    // tolower is undefined for negative char values.
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  return PathError(op, path, {}, err);
}

Error PathError(std::string_view op, std::string_view path, std::string_view other, int err) {
  std::string reason = SystemReason(err);
  std::string text;
  // The 4 covers the blank after op, the blank before other, and the colon with its blank, so the
  // appends need no further allocation.
  text.reserve(op.size() + path.size() + other.size() + reason.size() + 4);
  text.append(op).append(" ").append(path);
  if (!other.empty()) text.append(" ").append(other);
  text.append(": ").append(reason);
  switch (err) {
    case ENOENT:
      return Error(std::move(text), ErrorKind::kNotFound);
    case ENOTDIR:
      return Error(std::move(text), ErrorKind::kNotDirectory);
    default:
      return Error(std::move(text));
  }
}

bool IsNotFound(const Error& error) { return error.kind() == ErrorKind::kNotFound; }

Error NotFoundError(std::string message) { return Error(std::move(message), ErrorKind::kNotFound); }

Result<void> WriteFully(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    // write may accept less than it was given: if it takes 4 of 10 bytes, the next round sends the
    // last 6. A later error leaves the earlier bytes written.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<bool> ReadFullyAt(int fd, std::string_view path, uint64_t offset, void* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n =
        pread(fd, static_cast<char*>(out) + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PathError("read", path, errno));
    // The file ended before size bytes were there. That is an answer, not an error, and out then
    // holds only the first done bytes.
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

Result<size_t> ReadSome(int fd, std::string_view path, void* out, size_t size) {
  for (;;) {
    ssize_t n = read(fd, out, size);
    // For a nonzero size, 0 means the end of the file; a smaller count than asked for does not.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(PathError("read", path, errno));
  }
}

Result<void> ReadPieces(int fd, std::string_view path,
                        const std::function<Result<void>(std::string_view)>& take) {
  constexpr size_t kPiece = 256 * 1024;
  std::unique_ptr<char[]> buffer;
  try {
    // The buffer is left unzeroed because reads overwrite it, and running out of memory becomes an
    // ordinary ENOMEM error.
    buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  } catch (const std::bad_alloc&) {
    return Fail(PathError("read", path, ENOMEM));
  }
  for (;;) {
    Result<size_t> n = ReadSome(fd, path, buffer.get(), kPiece);
    if (!n) return Fail(n.error());
    if (*n == 0) return {};
    // The view points into the one buffer, which the next read overwrites, so take must copy
    // whatever it wants to keep. Its first error ends the reading.
    Result<void> taken = take(std::string_view(buffer.get(), *n));
    if (!taken) return taken;
  }
}

Result<void> CopyFully(int from, std::string_view from_path, int to, std::string_view to_path) {
  return ReadPieces(from, from_path,
                    [&](std::string_view piece) { return WriteFully(to, piece, to_path); });
}

Result<std::string> ReadAll(int fd, std::string_view path) {
  std::string data;
  char buffer[65536];
  try {
    struct stat st;
    // The size is only a hint that saves reallocations. Pipes and files that report 0 skip it, and
    // the loop still reads until the end.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      data.reserve(static_cast<size_t>(st.st_size));
    }
    for (;;) {
      Result<size_t> n = ReadSome(fd, path, buffer, sizeof buffer);
      if (!n) return Fail(n.error());
      if (*n == 0) return data;
      data.append(buffer, *n);
    }
  } catch (const std::bad_alloc&) {
    return Fail(PathError("read", path, ENOMEM));
  }
}

Result<void> CloseFile(UniqueFd fd, std::string_view path) {
  // Released first, so the destructor cannot close the same number again after it may have been
  // reused. close is checked because some file systems report a failed write only there.
  int raw = fd.release();
  if (raw >= 0 && close(raw) != 0) return Fail(PathError("close", path, errno));
  return {};
}

Result<void> SyncDirectory(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(PathError("open", path, errno));
  // EINVAL means the file system cannot sync a directory, which is accepted as nothing to do.
  if (fsync(fd.get()) != 0 && errno != EINVAL) return Fail(PathError("sync", path, errno));
  return {};
}

Result<RegularFile> OpenRegularFile(const std::string& path) {
  Result<UniqueFd> fd = OpenNonBlocking(path);
  if (!fd) return Fail(fd.error());
  struct stat st;
  // Checking the open descriptor rather than the path means the file examined is the one later
  // read, even if the name is changed in between.
  if (fstat(fd->get(), &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(NotRegularError(path, S_ISDIR(st.st_mode)));
  return RegularFile{std::move(*fd), static_cast<uint64_t>(st.st_size)};
}

// No fstat follows, so the type stays unchecked: a directory or FIFO opens without an error here.
Result<UniqueFd> OpenListedRegularFile(const std::string& path) { return OpenNonBlocking(path); }

Result<std::string> ReadRegularFile(const std::string& path, size_t limit) {
  Result<RegularFile> file = OpenRegularFile(path);
  if (!file) return Fail(file.error());
  auto too_large = [&] {
    return Fail(
        Error("read " + path + ": file too large (more than " + std::to_string(limit) + " bytes)",
              ErrorKind::kTooLarge));
  };
  if (file->size > limit) return too_large();
  // Read straight into the string, whose pages are backed in one go: a large
  // file's pages would otherwise each cost a fault as the copy reaches them.
  // The one byte more is room for the read that finds the end.
  std::string data;
  data.reserve(static_cast<size_t>(file->size) + 1);
  PrefaultForWrite(data.data(), data.capacity());
  for (;;) {
    // The file may grow while it is read (those of /proc report no size at
    // all): asking for one byte past the limit notices that.
    if (data.size() == data.capacity()) data.reserve(2 * data.capacity() + 65536);
    // With a limit of 100 and 100 bytes held, at most 1 more is asked for: reading 0 ends the
    // loop, reading 1 makes 101 and fails. The growth above ensures there is room, since a
    // zero-byte request would look like the end.
    size_t want = std::min(data.capacity() - data.size(), limit - data.size() + 1);
    Result<size_t> n;
    // The old bytes stay in front and the read lands right after them, without zeroing the space
    // first. Holding 40 bytes, asking for 61 and getting 10 returns a length of 50; a failed read
    // returns the old length.
    data.resize_and_overwrite(data.size() + want, [&](char* p, size_t size) {
      n = ReadSome(file->fd.get(), path, p + size - want, want);
      return size - want + (n ? *n : 0);
    });
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    if (data.size() > limit) return too_large();
  }
  return data;
}

Result<void> WriteNewFile(const std::string& path, std::string_view data, unsigned mode) {
  // What opening it with O_EXCL says of the entry `st` describes.
  auto exists = [&](const struct stat& st) {
    return Fail(PathError("open", path, S_ISDIR(st.st_mode) ? EISDIR : EEXIST));
  };
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return exists(st);
  // Written whole beside its name first, then given the name, so that no crash
  // or signal leaves a part of it at the name.
  std::string slash = path.substr(0, path.rfind('/') + 1);
  // "a/b" gives "a/.b.tmpXXXXXX". Without a slash, npos + 1 wraps to 0 and the prefix is empty.
  // Staying in the same directory keeps both names on one file system, which rename and link
  // require.
  std::string temp = slash + "." + path.substr(slash.size()) + ".tmpXXXXXX";
  UniqueFd fd;
  std::optional<RemoveOnSignal> remove_temp;
  {
    // The guard spans both the creation and the registration of the temporary file, as a signal
    // between them would find a file not yet listed for removal.
    SignalBlock hold_signals;
    fd.reset(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return Fail(PathError("open", path, errno));
    remove_temp.emplace(temp);
  }
  auto abandon = [&](Error error) -> Result<void> {
    // The error is built before this runs, so closing and unlinking cannot disturb the errno it
    // came from.
    fd.reset();
    unlink(temp.c_str());
    return Fail(std::move(error));
  };
  // mkostemp creates the file with mode 0600 and fchmod ignores the umask, so the mask is applied
  // by hand: 0666 under 022 becomes 0644.
  if (fchmod(fd.get(), mode & ~FileCreationMask()) != 0) {
    return abandon(PathError("chmod", path, errno));
  }
  if (Result<void> written = WriteFully(fd.get(), data, path); !written) {
    return abandon(written.error());
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (fsync(fd.get()) != 0) return abandon(PathError("sync", path, errno));
  if (Result<void> closed = CloseFile(std::move(fd), path); !closed) return abandon(closed.error());
  // Never over anything that appeared at the name meanwhile.
  int named = renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  // The kernel or file system may not know RENAME_NOREPLACE. link also refuses an existing name,
  // but leaves two names on success, so the temporary one is then removed.
  if (named != 0 && (errno == EINVAL || errno == ENOSYS)) {
    named = link(temp.c_str(), path.c_str());
    if (named == 0) unlink(temp.c_str());
  }
  if (named != 0) {
    int err = errno;
    unlink(temp.c_str());
    // Looks again to tell a directory from another entry. If the entry has vanished by now, the
    // plain error is reported.
    if (err == EEXIST && lstat(path.c_str(), &st) == 0) return exists(st);
    return Fail(PathError("open", path, err));
  }
  (void)SyncDirectory(slash.empty() ? "." : slash);
  return {};
}

uint64_t FileSizeLimit() {
  struct rlimit limit;
  // UINT64_MAX stands for no limit, and also for a limit that could not be read.
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur;
}

unsigned FileCreationMask() {
  // umask can be read only by setting it, so the old value is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

Result<std::string> WorkingDirectory() {
  const char* pwd = getenv("PWD");
  if (pwd != nullptr && pwd[0] == '/') {
    struct stat named, dot;
    // PWD keeps the symbolic links the user came through, but may be stale. It is used only if it
    // and "." are the same device and inode; otherwise getcwd decides.
    if (stat(pwd, &named) == 0 && stat(".", &dot) == 0 && named.st_dev == dot.st_dev &&
        named.st_ino == dot.st_ino) {
      return std::string(pwd);
    }
  }
  std::unique_ptr<char, decltype(&free)> dir(getcwd(nullptr, 0), free);
  if (dir == nullptr) return Fail("getwd: " + SystemReason(errno));
  return std::string(dir.get());
}

Result<std::vector<std::string>> ListDirectory(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
  if (dir == nullptr) return Fail(PathError("open", path, errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return Fail(PathError("readdirent", path, errno));
  std::sort(names.begin(), names.end());
  return names;
}

Result<void> MakeDirs(const std::string& path, unsigned mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  // Create the parents first; the root and "." always exist.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // For "/a/b/" the trailing slash is passed over, the search starts at "b" and the parent is
  // "/a". "a" and "/a" have no parent to create, which ends the recursion.
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    Result<void> parent = MakeDirs(path.substr(0, slash), mode);
    if (!parent) return parent;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    // Saved because the stat below may overwrite errno.
    int saved = errno;
    // Lost a race with another creator, or the path ends in "/.": fine if it is a
    // directory now.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, saved));
  }
  return {};
}

bool RemoveTree(const std::string& path) {
  auto remove_entry = [](const char* entry, const struct stat*, int, struct FTW*) {
    remove(entry);
    return 0;  // go on: what stays is reported by the check below
  };
  // FTW_DEPTH visits a directory after its contents, so it is empty when remove reaches it.
  // FTW_PHYS does not follow symbolic links, so a link is removed and its target left alone.
  nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  struct stat st;
  // True also for a path that never existed. Any other lstat failure counts as not removed.
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace tarnwick::sys
