#include "sys/exe_path.h"

#include <errno.h>
#include <unistd.h>

#include <vector>

#include "sys/file_io.h"

namespace tarnwick::sys {

std::string StripDeletedMark(std::string_view link_text) {
  constexpr std::string_view kMark = " (deleted)";
  if (link_text.ends_with(kMark)) link_text.remove_suffix(kMark.size());
  return std::string(link_text);
}

Result<std::string> ExecutablePath() {
  // readlink does not say whether it truncated, so grow until the text fits.
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return Fail(PathError("readlink", "/proc/self/exe", errno));
    if (static_cast<size_t>(n) < buffer.size()) {
      return StripDeletedMark(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tarnwick::sys
