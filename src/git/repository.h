// Finding the repository that git would act on from a directory, as git 2.39
// finds it, and whether this program may read it. Each call looks again:
// nothing is cached.
#ifndef TARNWICK_GIT_REPOSITORY_H_
#define TARNWICK_GIT_REPOSITORY_H_

#include <cstddef>
#include <string>

#include "sys/error.h"

namespace tarnwick::git {

// An opened repository: where its HEAD lives and where its shared references and
// objects live. The two differ only in a linked worktree, whose git directory
// names the main repository's through a "commondir" file.
struct Repo {
  std::string git_dir;
  std::string common_dir;
  // An object id's length in hexadecimal digits (see repository_format.h).
  size_t hex_size = 40;
};

// The repository of the process's working directory (see openRepoFromHere).
// Fails with "getwd: <reason>" when that directory cannot be had.
Result<Repo> GetRepo();

// The repository git finds from `start` (an absolute, physical path), with
// the environment git reads:
//   - GIT_DIR, when set, names the git directory itself (taken from `start`
//     when relative; a ".git" file there is followed): no search, no ownership
//     test, as git does;
//   - otherwise the search goes up from `start`, in each directory trying
//     ".git" and then the directory itself as a bare repository. A ".git" that
//     is a regular file must read "gitdir: <path>" (the rest of the file, line
//     ends at its end dropped, names the git directory, relative paths taken
//     from the file's directory); any other ".git" counts only when it is a git
//     directory; an entry whose type cannot be had counts as none;
//   - the search does not go up into a directory of GIT_CEILING_DIRECTORIES
//     (absolute paths separated by ":", resolved unless an empty entry comes
//     before them; `start` itself is always tried), nor onto another file
//     system unless GIT_DISCOVERY_ACROSS_FILESYSTEM is true;
//   - GIT_COMMON_DIR and GIT_OBJECT_DIRECTORY are read as git reads them to
//     tell a git directory; GIT_WORK_TREE changes nothing in which repository
//     is found.
// A git directory, as git tests it: HEAD a link to "refs/..." or a file that
// begins "ref:", white space and "refs/", or 40 hexadecimal digits; the objects
// and refs directories of its common directory searchable.
// Fails with "repository does not exist" when none is found (or a ".git" file or
// GIT_DIR names none); ".git file has no gitdir:  prefix"; "read <path>: file
// too large (more than 65536 bytes)" for such a ".git" file; "bad boolean config
// value '<v>' for 'GIT_DISCOVERY_ACROSS_FILESYSTEM'"; "detected dubious
// ownership in repository at '<dir>' ..." when a found repository is another
// user's and safe.directory does not allow it (git/ownership.h); "cannot use
// bare repository '<dir>' (safe.bareRepository is 'explicit')"; and with
// "unsupported repository format: ..." or a config error for a format git
// refuses (git/repository_format.h). Nothing that could block is ever opened.
Result<Repo> openRepoFromHere(const std::string& start);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_REPOSITORY_H_
