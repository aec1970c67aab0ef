// A scratch directory for tests. Test code only: nothing outside a *_test.cc
// includes this header.
#ifndef TARNWICK_SYS_TESTING_SCRATCH_DIR_H_
#define TARNWICK_SYS_TESTING_SCRATCH_DIR_H_

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::sys {

// A new, empty directory "/tmp/<prefix>-XXXXXX", removed with everything below
// it when the object goes. A directory that cannot be made fails the test, and
// path() then names one that does not exist, so that nothing is written
// elsewhere; one that cannot be removed is reported as a failure.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "tarnwick-test") {
    std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      path_ = "/nonexistent/" + std::string(prefix);
      int error = errno;
      [&] { FAIL() << "mkdtemp " << pattern << ": " << std::strerror(error); }();
      return;
    }
    path_ = pattern;
    made_ = true;
  }
  ~ScratchDir() {
    if (!made_) return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    EXPECT_FALSE(error) << "remove " << path_ << ": " << error.message();
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // `relative` below the directory.
  std::string Path(std::string_view relative) const { return path_ + "/" + std::string(relative); }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_TESTING_SCRATCH_DIR_H_
