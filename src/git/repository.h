// Finding the repository that encloses a directory, and reading its references
// straight from disk (loose files and packed-refs). Nothing here is cached: every
// operation reads the repository again, so a tag created by one step counts for
// the next.
#ifndef TARNWICK_GIT_REPOSITORY_H_
#define TARNWICK_GIT_REPOSITORY_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/tag_version.h"
#include "sys/error.h"

namespace tarnwick::git {

// An opened repository: where its HEAD lives and where its shared references and
// objects live. The two differ only in a linked worktree, whose git directory
// names the main repository's through a "commondir" file.
struct Repo {
  std::string git_dir;
  std::string common_dir;
  // core.sharedRepository, for the modes of what is created (see
  // shared_permission.h).
  std::optional<std::string> shared_repository;
};

// One reference as stored: its full name and its value, either 40 hexadecimal
// digits or "ref: " and the name of another reference.
struct Reference {
  std::string name;
  std::string target;
};

// The repository of the process's working directory (see openRepoFromHere).
Result<Repo> GetRepo();

// Walks up from `start` (absolute) to the nearest directory holding a ".git"
// directory or regular file (symbolic links followed) and opens the repository
// it names: the directory itself, or the one a "gitdir: <path>" file names
// (relative paths taken from the directory holding the file). A ".git" of any
// other type (a FIFO, a socket, a device, a dangling link) is passed over like a
// missing one, and nothing is ever opened that could block. Fails with
// "repository does not exist" when no ".git" is found up to the root, or the
// repository directory or its HEAD is missing;
// with ".git file has no gitdir:  prefix" for a file of another form;
// with "read <path>: file too large (more than 65536 bytes)" for a ".git" file,
// HEAD or reference beyond that size; with "detected dubious ownership in
// repository at '<dir>' ..." when the repository is another user's and
// safe.directory does not allow it (git/ownership.h); with "unsupported
// repository format: ..." or a config error for a format, extension or config
// file git refuses or this program cannot read (git/repository_format.h).
Result<Repo> openRepoFromHere(const std::string& start);

// The tag of greatest precedence. Every tag name must read as a version: the
// first that does not ends the operation with its error. A repository without
// tags fails with "no tags found in repository". Of tags of equal precedence the
// last in listing order wins.
Result<TagVersion> GetLatestTag();

// Every reference of `repo` in listing order, tag or not ("HEAD" excepted):
// loose references first, each directory walked in name order, then the packed
// ones that no loose reference hides; annotated tags are not followed.
// GetLatestTag walks the same listing without gathering it.
// A packed-refs file must hold only what git writes there, each line whole
// and at most 1 MiB long: the first line that is not fails the listing with
// "unexpected line in <path>: <line>" or "unterminated line in <path>: <line>"
// (a line of 80 bytes or more shown by its first 75 and "...").
Result<std::vector<Reference>> ListReferences(const Repo& repo);

// The commit id (40 hexadecimal digits) that HEAD finally names, following
// symbolic references. Fails with "reference not found" when the chain ends at a
// reference that does not exist (an unborn branch), and with "invalid reference
// <name>: <value>" when a value is neither an id nor "ref: " and a valid
// reference name below refs/ (so nothing outside refs/ is ever read).
Result<std::string> ResolveHead(const Repo& repo);

// Whether a reference of that full name exists, loose or packed.
Result<bool> ReferenceExists(const Repo& repo, std::string_view name);

// Sleeps `milliseconds`, going on after interruptions.
void SleepMilliseconds(long milliseconds);

// How CreateReference waits for a lock that another process holds on the same
// name: it tries again after 1, 4, 9, 16, ... milliseconds (at most a second
// each) until the timeout has been spent.
struct LockWait {
  // The timeout in milliseconds, asked for only when a lock is found; a negative
  // one waits for as long as the lock is there.
  std::function<Result<long>()> timeout_ms = [] { return Result<long>(100); };
  // Sleeps that many milliseconds. Tests give their own.
  std::function<void(long)> sleep = SleepMilliseconds;
};

// Writes a new loose reference `name` naming `id` (40 hexadecimal digits).
// Never replaces a reference: under git's lock file protocol ("<ref>.lock"
// created exclusively) the name must exist neither loose nor packed, and the
// file is moved into place only where none exists. Fails with ErrReferenceExists
// when it does. A lock file held by another process is waited for as `wait`
// says; one still there after that fails with ErrReferenceExists when the
// reference exists by then, else with an error of the ErrReferenceLocked kind
// whose text is "<path of the lock> exists". The lock is removed on every path
// out, and by a signal that ends the process meanwhile. Fails with the file
// system's error otherwise.
Result<void> CreateReference(const Repo& repo, std::string_view name, std::string_view id,
                             const LockWait& wait = {});

// Whether `name` (a full name such as "refs/tags/v1.2.3") is a reference name
// git accepts.
bool IsValidReferenceName(std::string_view name);

// The kinds of CreateReference's failures when the reference already exists,
// and when another process's lock on it stays.
extern const Error ErrReferenceExists;
extern const Error ErrReferenceLocked;

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_REPOSITORY_H_
