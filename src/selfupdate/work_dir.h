// The work directory of an update: a new private directory for the download
// and what is taken out of it, removed whole at the end.
#ifndef TARNWICK_SELFUPDATE_WORK_DIR_H_
#define TARNWICK_SELFUPDATE_WORK_DIR_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace tarnwick::selfupdate {

// The value of TMPDIR, or "/tmp" when it is unset or empty.
std::string TempRoot();

// Creates a new directory "<root>/tarnwick-update-<n>" (no slash added when
// `root` ends in one) with mode 0700 before the umask, where n is a number from
// `random`; a name that exists is drawn again, up to 10000 attempts in all.
// Fails with "mkdir <path>: <reason>".
Result<std::string> CreateWorkDir(std::string_view root, const std::function<uint32_t()>& random);
// CreateWorkDir in TempRoot() with numbers from the system's random source.
Result<std::string> CreateWorkDir();

// Removes `path` and everything below it, also when the file-creation mask made
// it unreadable to its owner; failures are ignored.
void RemoveWorkDir(const std::string& path);

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_WORK_DIR_H_
