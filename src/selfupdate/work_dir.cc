#include "selfupdate/work_dir.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "sys/file_io.h"

namespace tarnwick::selfupdate {
namespace {

constexpr int kWorkDirAttempts = 10000;

uint32_t SystemRandom() {
  uint32_t value = 0;
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    if (errno != EINTR) {
      // No entropy source at all: fall back on something that still varies.
      return static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(time(nullptr));
    }
  }
  return value;
}

}  // namespace

std::string TempRoot() {
  const char* dir = getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

Result<std::string> CreateWorkDir(std::string_view root, const std::function<uint32_t()>& random) {
  std::string prefix(root);
  if (!prefix.ends_with('/')) prefix += '/';
  prefix += "tarnwick-update-";
  for (int attempt = 0; attempt < kWorkDirAttempts; ++attempt) {
    std::string path = prefix + std::to_string(random());
    if (mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return Fail(sys::PathError("mkdir", path, errno));
  }
  return Fail("mkdir " + prefix + "*: " + sys::SystemReason(EEXIST) + " (" +
              std::to_string(kWorkDirAttempts) + " names tried)");
}

Result<std::string> CreateWorkDir() { return CreateWorkDir(TempRoot(), SystemRandom); }

void RemoveWorkDir(const std::string& path) {
  if (!sys::RemoveTree(path)) {
    // A mask such as 0777 makes the directory one that even its owner cannot
    // list; what it holds was put there by this process, so it may be opened.
    chmod(path.c_str(), S_IRWXU);
    sys::RemoveTree(path);
  }
}

}  // namespace tarnwick::selfupdate
