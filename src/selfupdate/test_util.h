// Helpers for the self-update unit tests.
#ifndef TARNWICK_SELFUPDATE_TEST_UTIL_H_
#define TARNWICK_SELFUPDATE_TEST_UTIL_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnwick::selfupdate {

// A fresh directory, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    char templ[] = "/tmp/selfupdate-test-XXXXXX";
    path_ = mkdtemp(templ);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

  std::string Write(const std::string& name, const std::string& data) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << data;
    return file;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_TEST_UTIL_H_
