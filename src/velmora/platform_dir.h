// Finding the platform directory ".velmora" and the deploy file of a named folder
// inside it.
#ifndef TARNWICK_VELMORA_PLATFORM_DIR_H_
#define TARNWICK_VELMORA_PLATFORM_DIR_H_

#include <optional>
#include <string>

#include "sys/error.h"

namespace tarnwick::velmora {

inline constexpr char kPlatformDirName[] = ".velmora";
inline constexpr char kDeployFileName[] = "deploy.yaml";

// The platform directory for the working directory `wd`, or nothing when the
// working directory and its four nearest ancestors hold no entry of that name.
// A candidate whose lookup fails for a reason other than absence is returned.
std::optional<std::string> LocateVelmoraDir(const std::string& wd);

// Walks the tree at `velmoraDir` (byte-ordered, depth first, symbolic links not
// followed) and returns the last folder named `parentFolder` that holds a
// "deploy.yaml", joined with that name; nothing when there is none. Fails with the
// first file-system failure met anywhere in the tree ("open <dir>: ...",
// "lstat <entry>: ...").
Result<std::optional<std::string>> SearchDeployFile(const std::string& velmoraDir,
                                                    const std::string& parentFolder);

}  // namespace tarnwick::velmora

#endif  // TARNWICK_VELMORA_PLATFORM_DIR_H_
