#include "velmora/platform_dir.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "output/output.h"
#include "sys/file_io.h"
#include "sys/path.h"

namespace tarnwick::velmora {
namespace {

// How many times the search climbs above the working directory.
constexpr int kMaxClimbs = 4;

bool missing(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The entry names of `dir`, sorted byte-wise.
Result<std::vector<std::string>> readNames(const std::string& dir) {
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return Fail(sys::PathError("open", dir, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(handle);
    if (entry == nullptr) {
      int err = errno;
      closedir(handle);
      if (err != 0) return Fail(sys::PathError("readdirent", dir, err));
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Visits `path`, whose metadata (not following links) is `st`. A match replaces
// `*found` and is not entered.
Result<void> walk(const std::string& path, const struct stat& st, const std::string& parentFolder,
                  std::optional<std::string>* found) {
  if (!S_ISDIR(st.st_mode)) return {};
  // The listing comes first: an unreadable folder ends the walk even when it
  // would have matched.
  Result<std::vector<std::string>> names = readNames(path);
  if (!names) return Fail(names.error());
  if (sys::BaseName(path) == parentFolder) {
    std::string candidate = path + "/" + kDeployFileName;
    if (exists(candidate)) {
      *found = std::move(candidate);
      return {};
    }
  }
  for (const std::string& name : *names) {
    std::string child = path == "/" ? "/" + name : path + "/" + name;
    struct stat child_st;
    if (lstat(child.c_str(), &child_st) != 0) return Fail(sys::PathError("lstat", child, errno));
    Result<void> visited = walk(child, child_st, parentFolder, found);
    if (!visited) return visited;
  }
  return {};
}

}  // namespace

Result<std::string> workingDirectory() {
  const char* pwd = getenv("PWD");
  if (pwd != nullptr && pwd[0] == '/') {
    struct stat named, dot;
    if (stat(pwd, &named) == 0 && stat(".", &dot) == 0 && named.st_dev == dot.st_dev &&
        named.st_ino == dot.st_ino) {
      return std::string(pwd);
    }
  }
  char* dir = getcwd(nullptr, 0);
  if (dir == nullptr) return Fail("getwd: " + sys::SystemReason(errno));
  std::string result = dir;
  free(dir);
  return result;
}

std::optional<std::string> locateVelmoraDir(const std::string& wd) {
  std::string dir = sys::CleanPath(wd);
  std::string candidate = sys::JoinPath({dir, kPlatformDirName});
  if (!missing(candidate)) return candidate;
  for (int climb = 0; climb < kMaxClimbs; ++climb) {
    dir = sys::DirName(dir);
    candidate = sys::JoinPath({dir, kPlatformDirName});
    if (exists(candidate)) break;
  }
  if (missing(candidate)) return std::nullopt;
  return candidate;
}

Result<std::optional<std::string>> searchDeployFile(const std::string& velmoraDir,
                                                    const std::string& parentFolder) {
  struct stat st;
  if (lstat(velmoraDir.c_str(), &st) != 0) return Fail(sys::PathError("lstat", velmoraDir, errno));
  std::optional<std::string> found;
  Result<void> walked = walk(velmoraDir, st, parentFolder, &found);
  if (!walked) return Fail(walked.error());
  return found;
}

Result<std::string> GetVelmoraDir() {
  Result<std::string> wd = workingDirectory();
  if (!wd) {
    output::Console("Error getting working directory: " + wd.error().message() + "\n");
    return Fail(wd.error());
  }
  std::optional<std::string> dir = locateVelmoraDir(*wd);
  if (!dir) {
    static constexpr char kNotFound[] =
        "No .velmora directory found in current or parent directories";
    output::LogError(kNotFound);
    return Fail(kNotFound);
  }
  return *dir;
}

Result<std::string> findDeployFile(const std::string& velmoraDir, const std::string& parentFolder) {
  Result<std::optional<std::string>> found = searchDeployFile(velmoraDir, parentFolder);
  if (!found) {
    output::LogError("Error walking through .velmora directory", {{"error", found.error()}});
    return Fail(found.error());
  }
  if (!*found) {
    static constexpr char kNotFound[] = "deploy.yaml not found in specified parent folder";
    output::LogError(kNotFound, {{"parent_folder", parentFolder}});
    return Fail(kNotFound);
  }
  return **found;
}

}  // namespace tarnwick::velmora
