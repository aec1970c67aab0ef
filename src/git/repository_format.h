// Whether this program may open a repository, by the format its own
// configuration declares, and the settings of that configuration it follows.
#ifndef TARNWICK_GIT_REPOSITORY_FORMAT_H_
#define TARNWICK_GIT_REPOSITORY_FORMAT_H_

#include <optional>
#include <string>

#include "sys/error.h"

namespace tarnwick::git {

// The settings of a repository's configuration that reading and writing follow.
struct RepositorySettings {
  // core.sharedRepository's value when set ("group" for the name alone, which
  // means that); its meaning is read when a file is created (see
  // shared_permission.h), so that a bad value stops writes, not reads.
  std::optional<std::string> shared_repository;
};

// Reads <common_dir>/config, and <git_dir>/config.worktree when the extension
// worktreeConfig is on, as git does on opening a repository. A missing config
// file, or a negative core.repositoryformatversion, is format 0 without
// extensions. Extensions noop, preciousObjects, partialClone and worktreeConfig
// are accepted in any version, noop-v1 and objectFormat=sha1 in version 1.
// Fails, before anything is read from the repository, with "unsupported
// repository format: " and the setting when git refuses the repository or it
// holds what this program cannot read or write:
//   "core.repositoryformatversion = <n> (versions 0 and 1 are known)" for n > 1;
//   "extensions.<a>, extensions.<b> (unknown extensions)" in version 1;
//   "extensions.<a> (needs core.repositoryformatversion = 1, found 0)";
//   "extensions.objectformat = <name> (object format <name>; only sha1 is
//   supported)".
// Fails with git's own words for a value git refuses ("bad config line <n> in
// file <path>", "bad boolean config value ...", "bad numeric config value ...",
// "missing value for '<key>'", "invalid value for 'extensions.objectformat':
// '<value>'"), and with the file system's error when a file cannot be read.
Result<RepositorySettings> ReadRepositorySettings(const std::string& common_dir,
                                                  const std::string& git_dir);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_REPOSITORY_FORMAT_H_
