#include "sys/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/path.h"
#include "sys/remove_on_signal.h"
#include "sys/rewrite_in_place.h"

namespace tarnwick::sys {
namespace {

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

// Reads an attribute list or value through `call` (a null buffer asks for the
// size), asking again if it grew in between. The kernel caps both at 64 KiB.
// Fails with errno set.
template <typename Call>
std::optional<std::string> ReadAttributeBytes(Call call) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = call(nullptr, 0);
    if (size <= 0) return size < 0 ? std::nullopt : std::optional<std::string>("");
    std::string bytes(static_cast<size_t>(size), '\0');
    ssize_t got = call(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<size_t>(got));
      return bytes;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  return std::nullopt;
}

// The names in a list from listxattr; an empty list where the file system
// keeps no attributes.
std::optional<std::vector<std::string>> AttributeNames(std::optional<std::string> list) {
  if (!list) {
    if (errno == ENOTSUP) return std::vector<std::string>{};
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (size_t at = 0; at < list->size();) {
    size_t end = list->find('\0', at);
    if (end == std::string::npos) end = list->size();
    if (end > at) names.push_back(list->substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Makes the extended attributes of the file open as `fd` those of the file at
// `original` (not followed if it is a link): the ACL (system.posix_acl_access),
// user.*, security.* and any other the process can see. Attributes that the
// original lacks are removed (an ACL inherited from the directory's default).
// False when one cannot be read, set or removed.
bool CarryAttributes(const std::string& original, int fd) {
  auto wanted = AttributeNames(ReadAttributeBytes(
      [&](char* buffer, size_t size) { return llistxattr(original.c_str(), buffer, size); }));
  auto present = AttributeNames(
      ReadAttributeBytes([&](char* buffer, size_t size) { return flistxattr(fd, buffer, size); }));
  if (!wanted || !present) return false;
  for (const std::string& name : *present) {
    if (std::find(wanted->begin(), wanted->end(), name) == wanted->end() &&
        fremovexattr(fd, name.c_str()) != 0) {
      return false;
    }
  }
  for (const std::string& name : *wanted) {
    std::optional<std::string> value = ReadAttributeBytes([&](char* buffer, size_t size) {
      return lgetxattr(original.c_str(), name.c_str(), buffer, size);
    });
    if (!value) return false;
    std::optional<std::string> own = ReadAttributeBytes(
        [&](char* buffer, size_t size) { return fgetxattr(fd, name.c_str(), buffer, size); });
    if (own == value) continue;  // a label the new file got anyway needs no right to set
    if (fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0) return false;
  }
  return true;
}

// True when the file is a mount point of its own (a bind-mounted file), over
// which no other file can be renamed.
bool IsMountRoot(const struct statx& st) {
  return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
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

Result<FileReplacement> FileReplacement::Begin(const std::string& path, unsigned create_mode,
                                               const std::string& journal_dir) {
  Result<std::string> resolved = ResolveFinalLink(path);
  if (!resolved) return Fail(resolved.error());
  FileReplacement r;
  r.target_ = std::move(*resolved);
  r.create_mode_ = create_mode;
  r.journal_dir_ = journal_dir;
  const std::string& target = r.target_;

  struct statx original;
  r.exists_ = true;
  if (statx(AT_FDCWD, target.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &original) != 0) {
    if (errno != ENOENT) return Fail(PathError("stat", target, errno));
    r.exists_ = false;
  }
  r.size_limit_ = FileSizeLimit();
  // Renaming over a device, a pipe or a socket would replace the node itself.
  if (r.exists_ && !S_ISREG(original.stx_mode)) return r;
  // A file this process may not write keeps its content, as it would if it were
  // opened for writing; a rename in a writable directory would replace it anyway.
  if (r.exists_ && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return Fail(PathError("open", target, errno));
  }
  if (r.exists_) {
    r.original_uid_ = original.stx_uid;
    r.original_gid_ = original.stx_gid;
    r.original_mode_ = original.stx_mode & 07777;
    // A new file renamed over this name would part from the file's other names,
    // and cannot be renamed over a mount point at all.
    if (original.stx_nlink > 1 || IsMountRoot(original)) return r;
  }

  const std::string dir = DirName(target);
  const std::string base = BaseName(target);
  std::string temp;
  int fd = -1;
  // Created and registered with no signal in between, so none leaves it behind.
  SignalBlock hold_signals;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TempName(dir, base, attempt);
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
              r.exists_ ? 0600 : create_mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int saved = errno;
    if (saved == EACCES || saved == EPERM || saved == EROFS) return r;  // in place
    return Fail(PathError("open", temp, saved));
  }
  r.temp_ = std::move(temp);
  r.fd_.reset(fd);
  r.remove_temp_ = std::make_unique<RemoveOnSignal>(r.temp_);
  return r;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      create_mode_(other.create_mode_),
      journal_dir_(std::move(other.journal_dir_)),
      exists_(other.exists_),
      original_uid_(other.original_uid_),
      original_gid_(other.original_gid_),
      original_mode_(other.original_mode_),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::move(other.fd_)),
      remove_temp_(std::move(other.remove_temp_)),
      held_(std::move(other.held_)),
      appended_(other.appended_),
      size_limit_(other.size_limit_) {}

FileReplacement::~FileReplacement() {
  if (fd_) {
    fd_.reset();
    unlink(temp_.c_str());
  }
}

Result<void> FileReplacement::Append(std::string_view data) {
  if (data.size() > size_limit_ - std::min(appended_, size_limit_)) {
    return Fail(PathError("write", temp_.empty() ? target_ : temp_, EFBIG));
  }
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

Result<bool> FileReplacement::TakeOriginalAccess() {
  struct stat fresh;
  if (fstat(fd_.get(), &fresh) != 0) return Fail(PathError("stat", temp_, errno));
  // The owner first: chown clears the set-user-ID and set-group-ID bits.
  if (fresh.st_uid != original_uid_ || fresh.st_gid != original_gid_) {
    if (fchown(fd_.get(), original_uid_, original_gid_) != 0) return false;
  }
  if (fchmod(fd_.get(), original_mode_) != 0) return Fail(PathError("chmod", temp_, errno));
  // After the bits: chmod sets an ACL's mask from the group bits, and setting
  // the ACL sets the group bits from its mask.
  if (!CarryAttributes(target_, fd_.get())) return false;
  if (fstat(fd_.get(), &fresh) != 0) return Fail(PathError("stat", temp_, errno));
  return fresh.st_uid == original_uid_ && fresh.st_gid == original_gid_ &&
         (fresh.st_mode & 07777) == original_mode_;
}

Result<void> FileReplacement::FallBackInPlace() {
  std::string data(appended_, '\0');
  Result<size_t> got = ReadAt(0, data.data(), data.size());
  fd_.reset();
  unlink(temp_.c_str());
  if (!got) return Fail(got.error());
  data.resize(*got);
  remove_temp_.reset();
  return RewriteInPlace(target_, data, create_mode_, SystemInPlaceCalls(), journal_dir_);
}

Result<void> FileReplacement::Commit() {
  if (temp_.empty()) {
    return RewriteInPlace(target_, held_, create_mode_, SystemInPlaceCalls(), journal_dir_);
  }
  auto abandon = [&](Error error) -> Result<void> {
    fd_.reset();
    unlink(temp_.c_str());
    return Fail(std::move(error));
  };
  if (exists_) {
    Result<bool> taken = TakeOriginalAccess();
    if (!taken) return abandon(taken.error());
    if (!*taken) return FallBackInPlace();
  }
  // Synced after the access is settled, so that the file the rename shows has
  // both on disk.
  if (fsync(fd_.get()) != 0) return abandon(PathError("sync", temp_, errno));
  if (close(fd_.release()) != 0) {
    int saved = errno;
    unlink(temp_.c_str());
    return Fail(PathError("close", temp_, saved));
  }
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    int saved = errno;
    // A mount point that the first look did not show as one.
    if (exists_ && (saved == EBUSY || saved == EXDEV)) {
      fd_.reset(open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (fd_) return FallBackInPlace();
    }
    unlink(temp_.c_str());
    return Fail(PathError("rename", temp_, target_, saved));
  }
  remove_temp_.reset();
  (void)SyncDirectory(DirName(target_));  // best effort: the rename has happened either way
  return {};
}

Result<void> ReplaceFileContents(const std::string& path, std::string_view data,
                                 unsigned create_mode, const std::string& journal_dir) {
  Result<FileReplacement> replacement = FileReplacement::Begin(path, create_mode, journal_dir);
  if (!replacement) return Fail(replacement.error());
  if (Result<void> written = replacement->Append(data); !written) return written;
  return replacement->Commit();
}

}  // namespace tarnwick::sys
