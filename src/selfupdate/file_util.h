// Small file helpers shared by the update steps.
#ifndef TARNWICK_SELFUPDATE_FILE_UTIL_H_
#define TARNWICK_SELFUPDATE_FILE_UTIL_H_

#include <string>
#include <string_view>

#include "sys/error.h"

namespace tarnwick::selfupdate {

// Owns a file descriptor and closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  // Closes now and reports a failure as "close <path>: ...".
  Result<void> Close(std::string_view path);

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`; a failure reads "write <path>: ...".
Result<void> WriteFully(int fd, std::string_view data, std::string_view path);

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_FILE_UTIL_H_
