// Whether a repository found on disk may be used by the current user: git
// refuses a repository owned by someone else unless the user's configuration
// says it is safe, since its configuration and hooks would run as this user, and
// files written into it would belong to this user and not to its owner.
#ifndef TARNWICK_GIT_OWNERSHIP_H_
#define TARNWICK_GIT_OWNERSHIP_H_

#include <string>
#include <vector>

#include "sys/error.h"

namespace tarnwick::git {

// Whether the entry at `path` itself (a link not followed) belongs to the
// effective user; for root, also when it belongs to the user SUDO_UID names.
// True for an empty path: no entry to ask about.
bool IsOwnedByCurrentUser(const std::string& path);

// Whether safe.directory `values`, in the order git reads them (system, global,
// command line), make `worktree` safe: "*" allows every repository, a path
// allows the repository at exactly that path ("~/" and "~user/" expanded, with
// `home` for "~"), and an empty value forgets what came before it.
bool SafeDirectoryAllows(const std::vector<std::string>& values, const std::string& worktree,
                         const std::string& home);

// Fails unless `gitfile` (the ".git" file that named the repository, or empty),
// `worktree` (the directory holding ".git"; empty for a bare repository) and
// `git_dir` all belong to the current user, or safe.directory allows the
// repository's path (`worktree`, else `git_dir`). Its values are asked of `git
// config` only when an owner differs, so the usual run starts no process. Fails
// with "detected dubious ownership in repository at '<path>' (to allow it: git
// config --global --add safe.directory <path>)".
Result<void> CheckOwnership(const std::string& gitfile, const std::string& worktree,
                            const std::string& git_dir);

// Fails with "cannot use bare repository '<git_dir>' (safe.bareRepository is
// 'explicit')" when the user's own configuration (system, global or command
// line, never a repository's) says so; git then uses a bare repository only
// when GIT_DIR names it. Starts `git config` to ask.
Result<void> CheckBareRepositoryAllowed(const std::string& git_dir);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_OWNERSHIP_H_
