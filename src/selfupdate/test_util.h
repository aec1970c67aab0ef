// Helpers for the self-update unit tests.
#ifndef TARNWICK_SELFUPDATE_TEST_UTIL_H_
#define TARNWICK_SELFUPDATE_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "sys/file_io.h"
#include "sys/testing/scratch_dir.h"
#include "sys/testing/whole_file.h"

namespace tarnwick::selfupdate {

// A fresh directory, removed with its contents at the end of the test.
class TempDir : public sys::ScratchDir {
 public:
  TempDir() : ScratchDir("selfupdate-test") {}

  std::string Write(const std::string& name, const std::string& data) const {
    std::string file = Path(name);
    Result<void> written = sys::WriteWholeFile(file, data, 0666);
    EXPECT_TRUE(written) << written.error().message();
    return file;
  }
};

// Sends every request of the process's HTTP client to a proxy on a loopback
// port where nothing listens, so that each request fails at once and nothing
// leaves the machine. Call before the client's first use: it reads the
// environment once.
inline void UseUnreachableProxy() {
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  unsetenv("https_proxy");
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
}

// The content of the file at `path`, or the error's text when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  Result<std::string> text = sys::ReadWholeFile(path);
  return text ? *text : text.error().message();
}

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_TEST_UTIL_H_
