// The permissions of what is created in a repository under core.sharedRepository:
// directories, objects and references get the modes git gives them, so that
// the other users the setting names can go on writing there.
#ifndef TARNWICK_GIT_SHARED_PERMISSION_H_
#define TARNWICK_GIT_SHARED_PERMISSION_H_

#include <optional>
#include <string>

#include "sys/error.h"

namespace tarnwick::git {

// core.sharedRepository read as git reads it: 0 for umask, false, 0 or no
// setting (modes as created); 0660 for group, true or 1; 0664 for all, world,
// everybody or 2; for an octal mode such as 0640, its negation with the execute
// bits dropped (-0640), which replaces the permission bits rather than adding
// to them. Fails with "bad boolean config value '<value>' for
// 'core.sharedrepository'" for a text that is none of these, and with
// "problem with core.sharedRepository filemode value (0<mode>): the owner of
// files must always have read and write permissions" for a mode without 0600.
Result<int> ParseSharedRepository(const std::optional<std::string>& value);

// The mode git gives a file or directory that was created with `mode` (the
// type bits included, as stat gives them) under the parsed setting `shared`:
// read and write for the group (and read for others, with all) where the owner
// has them, execute where read for a directory or an executable, and the
// set-group-ID bit on a directory that gives its group access, so that what is
// created below it keeps that group.
unsigned SharedMode(int shared, unsigned mode);

// Gives the file or directory just created at `path` (the descriptor `fd`
// when not -1) SharedMode under core.sharedRepository `value`. Nothing is done
// without a setting. Fails as ParseSharedRepository, or with "chmod <path>:
// <reason>".
Result<void> AdjustSharedPermission(const std::optional<std::string>& value,
                                    const std::string& path, int fd = -1);

// Creates the directory `path` and its missing parents, as sys::MakeDirs does
// with mode 0777, and adjusts each directory it created as above.
Result<void> MakeSharedDirs(const std::optional<std::string>& value, const std::string& path);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_SHARED_PERMISSION_H_
