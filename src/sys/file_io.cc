#include "sys/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace tarnwick::sys {

std::string SystemReason(int err) {
  std::string reason = strerror(err);
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  std::string reason = SystemReason(err);
  std::string text;
  text.reserve(op.size() + path.size() + reason.size() + 3);
  text.append(op).append(" ").append(path).append(": ").append(reason);
  return Error(std::move(text));
}

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  std::string data;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<size_t>(st.st_size) + 1);
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      return Fail(PathError("read", path, saved));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

Result<void> WriteWholeFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(PathError("open", path, errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      return Fail(PathError("write", path, saved));
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return Fail(PathError("close", path, errno));
  return {};
}

unsigned FileCreationMask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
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
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    Result<void> parent = MakeDirs(path.substr(0, slash), mode);
    if (!parent) return parent;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    int saved = errno;
    // Lost a race with another creator, or the path ends in "/.": fine if it is a
    // directory now.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, saved));
  }
  return {};
}

}  // namespace tarnwick::sys
