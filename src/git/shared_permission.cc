/*
 * Turns the text of core.sharedRepository into one signed number and applies it to files and
 * directories. The sign carries the rule from ParseSharedRepository to SharedMode: zero changes
 * nothing, a positive mask is added to the existing bits, a negative one replaces them.
 * AdjustSharedPermission puts the two between a stat and a chmod, and MakeSharedDirs calls it for
 * each directory it found missing.
 */
#include "git/shared_permission.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

#include "git/config_file.h"
#include "sys/file_io.h"
#include "sys/path.h"

namespace tarnwick::git {
namespace {

constexpr int kGroup = 0660;
constexpr int kEverybody = 0664;

}  // namespace

Result<int> ParseSharedRepository(const std::optional<std::string>& value) {
  if (!value) return 0;
  const std::string& text = *value;
  if (text == "umask") return 0;
  if (text == "group") return kGroup;
  if (text == "all" || text == "world" || text == "everybody") return kEverybody;
  char* end = nullptr;
  long mode = strtol(text.c_str(), &end, 8);
  // An octal parse that stops early, as on "true" or at a digit 8, leaves the whole text to be
  // read as a boolean.
  if (*end != '\0') {
    Result<bool> on = ConfigBool("core.sharedrepository", value);
    if (!on) return Fail(on.error());
    return *on ? kGroup : 0;
  }
  // 0, 1 and 2 are the old spellings of umask, group and everybody.
  if (mode == 0) return 0;
  if (mode == 1) return kGroup;
  if (mode == 2) return kEverybody;
  // 0460 fails here, since 0460 & 0600 is 0400. What passes still holds 0600 after the mask below,
  // so the negated result is never 0.
  if ((mode & 0600) != 0600) {
    char octal[32];
    snprintf(octal, sizeof octal, "0%.3lo", mode);
    return Fail("problem with core.sharedRepository filemode value (" + std::string(octal) +
                "): the owner of files must always have read and write permissions");
  }
  // Others never get write permission; execute bits follow read bits later.
  return -static_cast<int>(mode & 0666);
}

unsigned SharedMode(int shared, unsigned mode) {
  if (shared == 0) return mode;
  unsigned tweak = static_cast<unsigned>(shared < 0 ? -shared : shared);
  // A read-only 0444 file under 0660 gets the tweak 0440 and stays 0444.
  if ((mode & S_IWUSR) == 0) tweak &= ~0222u;
  if ((mode & S_IXUSR) != 0) tweak |= (tweak & 0444) >> 2;
  unsigned result = shared < 0 ? (mode & ~0777u) | tweak : mode | tweak;
  // A 0755 directory becomes 02775 under 0660, and 02750 under -0640.
  if (S_ISDIR(mode)) {
    result |= (result & 0444) >> 2;
    // The group matters only where it is given access.
    if ((result & 060) != 0) result |= S_ISGID;
  }
  return result;
}

Result<void> AdjustSharedPermission(const std::optional<std::string>& value,
                                    const std::string& path, int fd) {
  if (!value) return {};
  Result<int> shared = ParseSharedRepository(value);
  if (!shared) return Fail(shared.error());
  if (*shared == 0) return {};
  struct stat st;
  int rc = fd >= 0 ? fstat(fd, &st) : lstat(path.c_str(), &st);
  if (rc != 0) return Fail(sys::PathError("stat", path, errno));
  unsigned mode = SharedMode(*shared, st.st_mode);
  // No chmod when no bit would change; the file type is left out of the comparison.
  if (((mode ^ st.st_mode) & ~static_cast<unsigned>(S_IFMT)) == 0) return {};
  mode &= ~static_cast<unsigned>(S_IFMT);
  rc = fd >= 0 ? fchmod(fd, mode) : chmod(path.c_str(), mode);
  if (rc != 0) return Fail(sys::PathError("chmod", path, errno));
  return {};
}

Result<void> MakeSharedDirs(const std::optional<std::string>& value, const std::string& path) {
  // The directories that are missing now, deepest first; those are the ones
  // this call creates.
  std::vector<std::string> missing;
  // Has to run before MakeDirs, after which none would be missing.
  for (std::string dir = sys::CleanPath(path);; dir = sys::DirName(dir)) {
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(dir);
    if (dir == "/" || dir == ".") break;
  }
  Result<void> made = sys::MakeDirs(path, 0777);
  if (!made) return made;
  // Parents come before children. An error ends the loop and leaves the created directories in
  // place.
  for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir) {
    Result<void> adjusted = AdjustSharedPermission(value, *dir);
    if (!adjusted) return adjusted;
  }
  return {};
}

}  // namespace tarnwick::git
