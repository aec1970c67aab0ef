// Whether this program may open a repository, by the format its own
// configuration declares, and the object format it declares.
#ifndef TARNWICK_GIT_REPOSITORY_FORMAT_H_
#define TARNWICK_GIT_REPOSITORY_FORMAT_H_

#include <cstddef>
#include <string>

#include "sys/error.h"

namespace tarnwick::git {

// What the format of a repository means for reading it.
struct RepositoryFormat {
  // The length of an object id in hexadecimal digits: 40 for SHA-1, 64 for
  // SHA-256.
  size_t hex_size = 40;
};

// Reads <common_dir>/config as git does on opening a repository. A missing
// config file, or a negative core.repositoryformatversion, is format 0 without
// extensions. Extensions noop, preciousObjects, partialClone and worktreeConfig
// are accepted in any version, noop-v1 and objectFormat (sha1 or sha256) in
// version 1. Fails, before anything is read from the repository, with
// "unsupported repository format: " and the setting when git refuses the
// repository:
//   "core.repositoryformatversion = <n> (versions 0 and 1 are known)" for n > 1;
//   "extensions.<a>, extensions.<b> (unknown extensions)" in version 1 (git 2.39
//   knows no extensions.refStorage, so a reftable repository is refused here);
//   "extensions.<a> (needs core.repositoryformatversion = 1, found 0)".
// Fails with git's own words for a value git refuses ("bad config line <n> in
// file <path>", "bad boolean config value ...", "bad numeric config value ...",
// "missing value for '<key>'", "invalid value for 'extensions.objectformat':
// '<value>'"), and with the file system's error when the file cannot be read.
Result<RepositoryFormat> ReadRepositoryFormat(const std::string& common_dir);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_REPOSITORY_FORMAT_H_
