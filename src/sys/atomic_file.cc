#include "sys/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sys/file_io.h"
#include "sys/path.h"

namespace tarnwick::sys {
namespace {

// Linux gives up after this many links too (ELOOP).
constexpr int kMaxLinkHops = 40;

// A name for the temporary file that no other run is likely to pick.
std::string TempName(const std::string& dir, const std::string& base, unsigned attempt) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  unsigned long long mix = static_cast<unsigned long long>(ts.tv_nsec) ^
                           (static_cast<unsigned long long>(getpid()) << 20) ^
                           (static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15ULL);
  char suffix[32];
  snprintf(suffix, sizeof suffix, ".tmp%08llx", mix & 0xFFFFFFFFULL);
  return JoinPath({dir, "." + base + suffix});
}

// Rewrites the file at `target` in place: overwrite from the start, cut to the new
// length, flush. Creates the file if it is missing.
Result<void> RewriteInPlace(const std::string& target, std::string_view data,
                            unsigned create_mode) {
  // O_NONBLOCK: a named pipe without a reader fails at once instead of waiting
  // for one. The writes block as usual.
  int fd =
      open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, create_mode);
  if (fd < 0) return Fail(PathError("open", target, errno));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (Result<void> written = WriteFully(fd, data, target); !written) {
    close(fd);
    return written;
  }
  if (ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
    int saved = errno;
    close(fd);
    return Fail(PathError("truncate", target, saved));
  }
  if (fsync(fd) != 0 && errno != EINVAL) {
    int saved = errno;
    close(fd);
    return Fail(PathError("sync", target, saved));
  }
  if (close(fd) != 0) return Fail(PathError("close", target, errno));
  return {};
}

}  // namespace

Result<std::string> ResolveFinalLink(const std::string& path) {
  std::string current = path;
  for (int hop = 0;; ++hop) {
    // The directory part is resolved by the kernel: it may pass through linked
    // directories, and a ".." in it (or in a link's text) leads up from where
    // such a directory really is, which no reading of the text can tell.
    size_t slash = current.rfind('/');
    std::string dir = slash == std::string::npos ? "." : current.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
    bool whole = name.empty() || name == "." || name == "..";
    char* real = realpath(whole ? current.c_str() : dir.c_str(), nullptr);
    if (real == nullptr) return Fail(PathError("open", current, errno));
    std::string base = real;
    free(real);
    if (whole) return base;  // a directory
    current = base == "/" ? "/" + name : base + "/" + name;

    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return Fail(PathError("lstat", current, errno));
    }
    if (!S_ISLNK(st.st_mode)) return current;
    if (hop == kMaxLinkHops) return Fail(PathError("open", path, ELOOP));
    std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256), '\0');
    for (;;) {
      ssize_t n = readlink(current.c_str(), text.data(), text.size());
      if (n < 0) return Fail(PathError("readlink", current, errno));
      if (static_cast<size_t>(n) < text.size()) {
        text.resize(static_cast<size_t>(n));
        break;
      }
      text.resize(text.size() * 2);
    }
    if (text.empty()) return Fail(PathError("readlink", current, ENOENT));
    current = text.front() == '/' ? text : (base == "/" ? "" : base) + "/" + text;
  }
}

Result<FileReplacement> FileReplacement::Begin(const std::string& path, unsigned create_mode) {
  Result<std::string> resolved = ResolveFinalLink(path);
  if (!resolved) return Fail(resolved.error());
  FileReplacement r;
  r.target_ = std::move(*resolved);
  r.create_mode_ = create_mode;
  const std::string& target = r.target_;

  struct stat original;
  r.exists_ = true;
  if (stat(target.c_str(), &original) != 0) {
    if (errno != ENOENT) return Fail(PathError("stat", target, errno));
    r.exists_ = false;
  }
  // Renaming over a device, a pipe or a socket would replace the node itself.
  if (r.exists_ && !S_ISREG(original.st_mode)) return r;
  // A file this process may not write keeps its content, as it would if it were
  // opened for writing; a rename in a writable directory would replace it anyway.
  if (r.exists_ && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return Fail(PathError("open", target, errno));
  }
  if (r.exists_) {
    r.original_uid_ = original.st_uid;
    r.original_gid_ = original.st_gid;
    r.original_mode_ = original.st_mode & 07777;
  }

  const std::string dir = DirName(target);
  const std::string base = BaseName(target);
  std::string temp;
  int fd = -1;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TempName(dir, base, attempt);
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, r.exists_ ? 0600 : create_mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int saved = errno;
    if (saved == EACCES || saved == EPERM || saved == EROFS) return r;  // in place
    return Fail(PathError("open", temp, saved));
  }
  r.temp_ = std::move(temp);
  r.fd_.reset(fd);
  return r;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      create_mode_(other.create_mode_),
      exists_(other.exists_),
      original_uid_(other.original_uid_),
      original_gid_(other.original_gid_),
      original_mode_(other.original_mode_),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::move(other.fd_)),
      held_(std::move(other.held_)),
      appended_(other.appended_) {}

FileReplacement::~FileReplacement() {
  if (fd_) {
    fd_.reset();
    unlink(temp_.c_str());
  }
}

Result<void> FileReplacement::Append(std::string_view data) {
  appended_ += data.size();
  if (temp_.empty()) {
    held_.append(data);
    return {};
  }
  return WriteFully(fd_.get(), data, temp_);
}

Result<size_t> FileReplacement::ReadAt(size_t offset, char* buffer, size_t size) const {
  size_t n = offset < appended_ ? std::min(size, appended_ - offset) : 0;
  if (n == 0) return n;
  if (temp_.empty()) {
    held_.copy(buffer, n, offset);
    return n;
  }
  Result<bool> read = ReadFullyAt(fd_.get(), temp_, offset, buffer, n);
  if (!read) return Fail(read.error());
  if (!*read) return Fail("read " + temp_ + ": file shorter than written");
  return n;
}

Result<void> FileReplacement::Commit() {
  if (temp_.empty()) return RewriteInPlace(target_, held_, create_mode_);
  auto abandon = [&](Error error) -> Result<void> {
    fd_.reset();
    unlink(temp_.c_str());
    return Fail(std::move(error));
  };
  if (fsync(fd_.get()) != 0) return abandon(PathError("sync", temp_, errno));
  if (exists_) {
    struct stat fresh;
    if (fstat(fd_.get(), &fresh) != 0) return abandon(PathError("stat", temp_, errno));
    // The owner first: chown clears the set-user-ID and set-group-ID bits.
    if (fresh.st_uid != original_uid_ || fresh.st_gid != original_gid_) {
      if (fchown(fd_.get(), original_uid_, original_gid_) != 0) {
        // The content is taken back from the temporary file, which goes.
        std::string data(appended_, '\0');
        Result<size_t> got = ReadAt(0, data.data(), data.size());
        if (!got) return abandon(got.error());
        data.resize(*got);
        fd_.reset();
        unlink(temp_.c_str());
        return RewriteInPlace(target_, data, create_mode_);
      }
    }
    if (fchmod(fd_.get(), original_mode_) != 0) return abandon(PathError("chmod", temp_, errno));
  }
  if (close(fd_.release()) != 0) {
    int saved = errno;
    unlink(temp_.c_str());
    return Fail(PathError("close", temp_, saved));
  }
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    int saved = errno;
    unlink(temp_.c_str());
    return Fail(Error("rename " + temp_ + " " + target_ + ": " + SystemReason(saved)));
  }
  SyncDirectory(DirName(target_));  // best effort: the rename has happened either way
  return {};
}

Result<void> ReplaceFileContents(const std::string& path, std::string_view data,
                                 unsigned create_mode) {
  Result<FileReplacement> replacement = FileReplacement::Begin(path, create_mode);
  if (!replacement) return Fail(replacement.error());
  if (Result<void> written = replacement->Append(data); !written) return written;
  return replacement->Commit();
}

}  // namespace tarnwick::sys
