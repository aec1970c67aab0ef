/*
 * Finds a platform directory by climbing from a working directory, and a deploy file by walking
 * down a tree. The climb tests one candidate path per level and tells "absent" from "lookup
 * failed". The walk recurses on lstat data handed down by its caller, so a symbolic link is seen
 * as a link and not entered, and a later match overwrites the one result slot that the calls
 * share.
 */
#include "velmora/platform_dir.h"

#include <errno.h>
#include <sys/stat.h>

#include <vector>

#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/path.h"

namespace tarnwick::velmora {
namespace {

// Not the opposite of exists(): when stat fails with EACCES, say, both return false.
bool missing(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Visits `path`, whose metadata (not following links) is `st`. A match replaces
// `*found` and is not entered.
Result<void> walk(const std::string& path, const struct stat& st, const std::string& parentFolder,
                  std::optional<std::string>* found) {
  if (!S_ISDIR(st.st_mode)) return {};
  // The listing comes first: an unreadable folder ends the walk even when it
  // would have matched.
  Result<std::vector<std::string>> names = sys::ListDirectory(path);
  if (!names) return Fail(names.error());
  if (sys::BaseName(path) == parentFolder) {
    std::string candidate = path + "/" + kDeployFileName;
    if (exists(candidate)) {
      *found = std::move(candidate);
      // Leaves this folder only; the caller's loop goes on to later siblings, which may replace
      // the match.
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

std::optional<std::string> LocateVelmoraDir(const std::string& wd) {
  std::string dir = sys::CleanPath(wd);
  std::string candidate = sys::JoinPath({dir, kPlatformDirName});
  if (!missing(candidate)) return candidate;
  for (int climb = 0; climb < sys::kMaxVelmoraClimbs; ++climb) {
    dir = sys::DirName(dir);
    candidate = sys::JoinPath({dir, kPlatformDirName});
    if (exists(candidate)) break;
  }
  // Reached after a hit or after the last climb. A topmost candidate whose lookup failed for a
  // reason other than ENOENT is still returned, while the same failure on the levels between only
  // moves the climb on.
  if (missing(candidate)) return std::nullopt;
  return candidate;
}

Result<std::optional<std::string>> SearchDeployFile(const std::string& velmoraDir,
                                                    const std::string& parentFolder) {
  struct stat st;
  if (lstat(velmoraDir.c_str(), &st) != 0) return Fail(sys::PathError("lstat", velmoraDir, errno));
  std::optional<std::string> found;
  Result<void> walked = walk(velmoraDir, st, parentFolder, &found);
  if (!walked) return Fail(walked.error());
  return found;
}

}  // namespace tarnwick::velmora
