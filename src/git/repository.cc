#include "git/repository.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "git/config_file.h"
#include "git/ownership.h"
#include "git/packed_refs.h"
#include "git/repository_format.h"
#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/path.h"
#include "sys/trim.h"

namespace tarnwick::git {
namespace {

constexpr const char* kNoRepository = "repository does not exist";

// The real path of `path` (every link resolved); nullopt when it cannot be had.
std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// The line ends a file that names a directory may end with; git drops them.
constexpr std::string_view kLineEnds = "\r\n";

// Whether HEAD at `path` makes its directory a git directory, as git tests it
// before anything else: a link whose text begins "refs/", or a file that
// begins with "ref:", white space and "refs/", or with 40 hexadecimal digits
// (whatever the object format). git reads 255 bytes of it. Anything but a
// regular file or a link is no HEAD.
bool IsValidHead(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  char buffer[256];
  if (S_ISLNK(st.st_mode)) {
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n >= 5 && std::string_view(buffer, static_cast<size_t>(n)).starts_with("refs/");
  }
  Result<sys::RegularFile> file = sys::OpenRegularFile(path);
  if (!file) return false;
  size_t size = 0;
  while (size < sizeof buffer - 1) {
    Result<size_t> n = sys::ReadSome(file->fd.get(), path, buffer + size, sizeof buffer - 1 - size);
    if (!n || *n == 0) break;
    size += *n;
  }
  std::string_view text(buffer, size);
  if (text.starts_with("ref:")) {
    return sys::TrimLeft(text.substr(4), sys::kAsciiSpace).starts_with("refs/");
  }
  return text.size() >= 40 && IsHexId(text.substr(0, 40), 40);
}

// The common directory of the git directory `dir`: GIT_COMMON_DIR when set,
// else the directory its "commondir" file names (relative to `dir`), else `dir`.
Result<std::string> CommonDir(const std::string& dir) {
  if (const char* common = getenv("GIT_COMMON_DIR")) return std::string(common);
  std::string path = dir + "/commondir";
  Result<std::string> text = sys::ReadRegularFile(path, sys::kMaxGitFile);
  if (!text) {
    if (sys::IsNotFound(text.error())) return dir;
    return Fail(text.error());
  }
  std::string_view named = sys::TrimRight(*text, kLineEnds);
  std::string common = named.starts_with('/') ? std::string(named) : dir + "/" + std::string(named);
  return RealPath(common).value_or(common);
}

bool Searchable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The common directory of `dir` when `dir` is a git directory as git tests it
// (see openRepoFromHere); nullopt when it is none.
Result<std::optional<std::string>> ProbeGitDirectory(const std::string& dir) {
  if (!IsValidHead(dir + "/HEAD")) return std::nullopt;
  Result<std::string> common = CommonDir(dir);
  if (!common) return Fail(common.error());
  const char* objects = getenv("GIT_OBJECT_DIRECTORY");
  if (!Searchable(objects != nullptr ? std::string(objects) : *common + "/objects") ||
      !Searchable(*common + "/refs")) {
    return std::nullopt;
  }
  return std::move(*common);
}

// The repository whose git directory is `git_dir`, with common directory
// `common_dir`, once its format allows it.
Result<Repo> Open(std::string git_dir, std::string common_dir) {
  Result<RepositoryFormat> format = ReadRepositoryFormat(common_dir);
  if (!format) return Fail(format.error());
  return Repo{std::move(git_dir), std::move(common_dir), format->hex_size};
}

// A git directory found through a ".git" file: its real path and its common
// directory.
struct Named {
  std::string git_dir;
  std::string common_dir;
};

// Reads the ".git" file at `path` as git does and checks the git directory it
// names.
Result<Named> ReadGitFile(const std::string& path) {
  Result<std::string> text = sys::ReadRegularFile(path, sys::kMaxGitFile);
  if (!text) return Fail(text.error());
  constexpr std::string_view kPrefix = "gitdir: ";
  if (!text->starts_with(kPrefix)) {
    return Fail(".git file has no " + std::string(kPrefix) + " prefix");
  }
  std::string_view named =
      sys::TrimRight(std::string_view(*text).substr(kPrefix.size()), kLineEnds);
  if (named.empty() || named.find('\0') != std::string_view::npos) return Fail(kNoRepository);
  std::string dir = named.starts_with('/')
                        ? std::string(named)
                        : path.substr(0, path.rfind('/') + 1) + std::string(named);
  Result<std::optional<std::string>> common = ProbeGitDirectory(dir);
  if (!common) return Fail(common.error());
  if (!*common) return Fail(kNoRepository);
  return Named{RealPath(dir).value_or(dir), std::move(**common)};
}

// The repository GIT_DIR names, `value` taken from `start` when relative.
Result<Repo> OpenExplicit(const std::string& start, std::string_view value) {
  std::string path = value.starts_with('/') ? std::string(value) : start + "/" + std::string(value);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    Result<Named> named = ReadGitFile(path);
    if (!named) return Fail(named.error());
    return Open(std::move(named->git_dir), std::move(named->common_dir));
  }
  Result<std::optional<std::string>> common = ProbeGitDirectory(path);
  if (!common) return Fail(common.error());
  if (!*common) return Fail(kNoRepository);
  return Open(path, std::move(**common));
}

// GIT_CEILING_DIRECTORIES as git reads it: absolute entries, each resolved to
// its real path (and dropped when that fails) unless an empty entry came
// before it.
std::vector<std::string> CeilingDirectories() {
  std::vector<std::string> ceilings;
  const char* env = getenv("GIT_CEILING_DIRECTORIES");
  if (env == nullptr) return ceilings;
  bool literal = false;
  std::string_view rest = env;
  while (true) {
    size_t colon = rest.find(':');
    std::string entry(rest.substr(0, colon));
    if (entry.empty()) {
      literal = true;
    } else if (entry.starts_with('/')) {
      if (literal) {
        ceilings.push_back(entry);
      } else if (std::optional<std::string> real = RealPath(entry)) {
        ceilings.push_back(std::move(*real));
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return ceilings;
}

// The length of the longest ceiling that is a proper ancestor of `dir` (0 for
// "/"), or -1 for none: the search never goes up to a directory that short.
long CeilingLength(const std::string& dir, const std::vector<std::string>& ceilings) {
  long longest = -1;
  if (dir == "/") return longest;
  for (std::string_view ceiling : ceilings) {
    // One slash at the end does not count ("/" is the root, of length 0).
    if (ceiling.ends_with('/')) ceiling.remove_suffix(1);
    if (dir.starts_with(ceiling) && dir.size() > ceiling.size() + 1 && dir[ceiling.size()] == '/') {
      longest = std::max(longest, static_cast<long>(ceiling.size()));
    }
  }
  return longest;
}

}  // namespace

Result<Repo> openRepoFromHere(const std::string& start) {
  if (const char* git_dir = getenv("GIT_DIR")) return OpenExplicit(start, git_dir);
  bool one_filesystem = true;
  if (const char* across = getenv("GIT_DISCOVERY_ACROSS_FILESYSTEM")) {
    Result<bool> yes = ConfigBool("GIT_DISCOVERY_ACROSS_FILESYSTEM", std::string(across));
    if (!yes) return Fail(yes.error());
    one_filesystem = !*yes;
  }
  std::string dir = sys::CleanPath(start);
  const long ceiling = CeilingLength(dir, CeilingDirectories());
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return Fail(sys::PathError("stat", dir, errno));
  const dev_t device = st.st_dev;
  while (true) {
    std::string dot_git = dir == "/" ? "/.git" : dir + "/.git";
    if (stat(dot_git.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) {
        Result<Named> named = ReadGitFile(dot_git);
        if (!named) return Fail(named.error());
        Result<void> owned = CheckOwnership(dot_git, dir, named->git_dir);
        if (!owned) return Fail(owned.error());
        return Open(std::move(named->git_dir), std::move(named->common_dir));
      }
      Result<std::optional<std::string>> common = ProbeGitDirectory(dot_git);
      if (!common) return Fail(common.error());
      if (*common) {
        Result<void> owned = CheckOwnership("", dir, dot_git);
        if (!owned) return Fail(owned.error());
        return Open(dot_git, std::move(**common));
      }
    }
    Result<std::optional<std::string>> bare = ProbeGitDirectory(dir);
    if (!bare) return Fail(bare.error());
    if (*bare) {
      Result<void> allowed = CheckBareRepositoryAllowed(dir);
      if (!allowed) return Fail(allowed.error());
      Result<void> owned = CheckOwnership("", "", dir);
      if (!owned) return Fail(owned.error());
      return Open(dir, std::move(**bare));
    }
    if (dir == "/") return Fail(kNoRepository);
    std::string parent = sys::DirName(dir);
    if ((parent == "/" ? 0 : static_cast<long>(parent.size())) <= ceiling) {
      return Fail(kNoRepository);
    }
    if (one_filesystem && (stat(parent.c_str(), &st) != 0 || st.st_dev != device)) {
      return Fail(kNoRepository);
    }
    dir = std::move(parent);
  }
}

Result<Repo> GetRepo() {
  // The physical path, as git takes it: PWD may name the place through a link.
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), free);
  if (cwd == nullptr) return Fail(Error("getwd: " + sys::SystemReason(errno)));
  return openRepoFromHere(cwd.get());
}

}  // namespace tarnwick::git
