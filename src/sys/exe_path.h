// The running program's own file.
#ifndef TARNWICK_SYS_EXE_PATH_H_
#define TARNWICK_SYS_EXE_PATH_H_

#include <string>
#include <string_view>

#include "sys/error.h"

namespace tarnwick::sys {

// The path of the running program's file as the kernel reports it through
// /proc/self/exe: symbolic links in the path it was started by are resolved, and
// the " (deleted)" mark the kernel adds once the file has been replaced or removed
// is dropped. Fails with "readlink /proc/self/exe: <reason>".
Result<std::string> ExecutablePath();

// `link_text` without one trailing " (deleted)".
std::string StripDeletedMark(std::string_view link_text);

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_EXE_PATH_H_
