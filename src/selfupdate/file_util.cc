/*
 * Keeps a descriptor with one owner that closes it, and turns failed explicit closes and writes
 * into errors naming the path.
 */
#include "selfupdate/file_util.h"

#include <errno.h>
#include <unistd.h>

#include "sys/file_io.h"

namespace tarnwick::selfupdate {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

int UniqueFd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<void> UniqueFd::Close(std::string_view path) {
  // Ownership is given up first, so the destructor cannot close the same number again, even if
  // close fails.
  int fd = Release();
  if (fd >= 0 && close(fd) != 0) return Fail(sys::PathError("close", path, errno));
  return {};
}

Result<void> WriteFully(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sys::PathError("write", path, errno));
    }
    // A short write, say 3 of 10 bytes, leaves 7 for the next pass.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace tarnwick::selfupdate
