// The running program's own file.
#ifndef TARNWICK_SYS_EXE_PATH_H_
#define TARNWICK_SYS_EXE_PATH_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace tarnwick::sys {

// The path of the file that holds the running program's own code, proven by its
// device and inode: those of the path must be those of the memory mapping that
// holds this function's code. The first path tried is the one the kernel reports
// through /proc/self/exe (symbolic links in the path the program was started by
// resolved), as it reads and without the " (deleted)" mark the kernel adds once
// the file is gone; then, when that names another file (the program was started
// through the dynamic loader, which /proc/self/exe then names), the path of the
// code's mapping, in the same two forms. A real name ending in " (deleted)" is
// thus found, and a path that now names another file is never taken.
// Fails with "readlink /proc/self/exe: <reason>", with the error of reading
// /proc/self/maps, or, when no path holds the program's file (it was replaced or
// removed since the program started), with "<path>: no longer the running
// program's file (replaced or removed since it started)".
Result<std::string> ExecutablePath();

// `link_text` without one trailing " (deleted)".
std::string StripDeletedMark(std::string_view link_text);

// A file mapped into memory, as one line of /proc/<pid>/maps shows it.
struct MappedFile {
  unsigned major = 0;
  unsigned minor = 0;
  uint64_t inode = 0;
  // As shown: a line feed in a name reads "\012", and " (deleted)" follows the
  // name of a file that has been removed. Empty for memory without a file.
  std::string path;
};

// The mapping of `maps`, the text of a /proc/<pid>/maps file, whose address
// range holds `address`; nullopt when none does or its line cannot be read.
std::optional<MappedFile> FindMapping(std::string_view maps, uintptr_t address);

// The identity of the regular file at `path` as the maps file shows it: the file
// is mapped for a moment and its line read back. Fails with "open <path>: ...",
// "map <path>: ..." or the error of reading /proc/self/maps.
Result<MappedFile> MappedIdentity(const std::string& path);

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_EXE_PATH_H_
