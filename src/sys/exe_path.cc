/*
 * Finds the file the running code came from by comparing device and inode numbers rather than by
 * believing a path. ExecutablePath collects candidate paths from the /proc/self/exe link and from
 * the maps line that covers its own code, then returns the first one whose file has that line's
 * identity. A candidate is checked with lstat first; if the numbers differ, it is mapped briefly
 * and its own maps line is compared instead.
 */
#include "sys/exe_path.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <vector>

#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/unique_fd.h"

namespace tarnwick::sys {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

// Reads a number in `base` at the start of `text` and moves past it.
template <typename T>
bool TakeNumber(std::string_view& text, T& value, int base) {
  // from_chars skips no blanks and fails on overflow. In base 16, "103:1a" gives 0x103 and leaves
  // ":1a"; on failure the text is not moved.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

bool TakeChar(std::string_view& text, char c) {
  if (!text.starts_with(c)) return false;
  text.remove_prefix(1);
  return true;
}

// One line: "<start>-<end> <perms> <offset> <major>:<minor> <inode>  <path>".
std::optional<MappedFile> ParseMapsLine(std::string_view line, uintptr_t address) {
  uintptr_t start = 0, end = 0;
  uint64_t offset = 0;
  MappedFile file;
  if (!TakeNumber(line, start, 16) || !TakeChar(line, '-') || !TakeNumber(line, end, 16) ||
      !TakeChar(line, ' ')) {
    return std::nullopt;
  }
  // The end is exclusive: for 5581a0000000-5581a0002000 the last match is 5581a0001fff. Lines for
  // other addresses stop here, before their remaining fields are parsed.
  if (address < start || address >= end) return std::nullopt;
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  line.remove_prefix(space + 1);  // the permissions
  if (!TakeNumber(line, offset, 16) || !TakeChar(line, ' ') || !TakeNumber(line, file.major, 16) ||
      !TakeChar(line, ':') || !TakeNumber(line, file.minor, 16) || !TakeChar(line, ' ') ||
      !TakeNumber(line, file.inode, 10)) {
    return std::nullopt;
  }
  // Only the padding before the path is skipped, so blanks inside a name survive. Anonymous memory
  // has nothing left here and keeps the empty path.
  size_t path = line.find_first_not_of(' ');
  if (path != std::string_view::npos) file.path = line.substr(path);
  return file;
}

Result<MappedFile> MappingAt(const void* address) {
  Result<std::string> maps = ReadRegularFile("/proc/self/maps", kMaxMapsFile);
  if (!maps) return Fail(maps.error());
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::optional<MappedFile> file = FindMapping(*maps, at);
  if (!file) {
    // Two hex digits per byte fit the largest address, so to_chars cannot run out of room.
    char hex[2 * sizeof at];
    auto [end, ec] = std::to_chars(hex, hex + sizeof hex, at, 16);
    return Fail("/proc/self/maps: no mapping holds address 0x" + std::string(hex, end));
  }
  return *file;
}

bool SameFile(const MappedFile& a, const MappedFile& b) {
  return a.major == b.major && a.minor == b.minor && a.inode == b.inode;
}

// Whether the regular file at `path` is the file mapped as `code`. Device and
// inode from stat decide at once; where a file system shows stat other numbers
// than the maps file (an overlay, on some kernels), the maps file decides.
bool HoldsMapping(const std::string& path, const MappedFile& code) {
  struct stat st;
  // lstat does not follow a final symbolic link, so a candidate that is a link is turned down even
  // when it leads to the program.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (SameFile({major(st.st_dev), minor(st.st_dev), st.st_ino, ""}, code)) return true;
  Result<MappedFile> mapped = MappedIdentity(path);
  return mapped && SameFile(*mapped, code);
}

// `text` as it reads, then without a trailing " (deleted)" when it has one.
std::vector<std::string> PathForms(std::string_view text) {
  std::vector<std::string> forms{std::string(text)};
  if (text.ends_with(kDeletedMark)) forms.push_back(StripDeletedMark(text));
  return forms;
}

Result<std::string> ReadExeLink() {
  // readlink does not say whether it truncated, so grow until the text fits.
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return Fail(PathError("readlink", "/proc/self/exe", errno));
    // A result that exactly fills the buffer may be cut short: a 256-byte link is read again with
    // 512 bytes.
    if (static_cast<size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(n));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string StripDeletedMark(std::string_view link_text) {
  if (link_text.ends_with(kDeletedMark)) link_text.remove_suffix(kDeletedMark.size());
  return std::string(link_text);
}

std::optional<MappedFile> FindMapping(std::string_view maps, uintptr_t address) {
  while (!maps.empty()) {
    size_t end = maps.find('\n');
    std::string_view line = maps.substr(0, end);
    // A last line without a line feed gives npos; the whole rest is then consumed, which ends the
    // loop.
    maps.remove_prefix(end == std::string_view::npos ? maps.size() : end + 1);
    if (std::optional<MappedFile> file = ParseMapsLine(line, address)) return file;
  }
  return std::nullopt;
}

Result<MappedFile> MappedIdentity(const std::string& path) {
  // O_NOFOLLOW refuses a final symbolic link, and O_NONBLOCK keeps a FIFO from stalling the open
  // before its type is checked.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Fail(PathError("open", path, errno));
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return Fail("map " + path + ": not a program");
  const size_t length = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* view = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (view == MAP_FAILED) return Fail(PathError("map", path, errno));
  Result<MappedFile> mapped = MappingAt(view);
  // The maps file must be read while the view exists, since unmapping removes its line. The result
  // owns its path, so it outlives the view.
  munmap(view, length);
  return mapped;
}

Result<std::string> ExecutablePath() {
  Result<std::string> link = ReadExeLink();
  if (!link) return Fail(link.error());
  Result<MappedFile> code = MappingAt(reinterpret_cast<const void*>(&ExecutablePath));
  if (!code) return Fail(code.error());

  std::vector<std::string> candidates = PathForms(*link);
  // Only an absolute path can name a file to try; this leaves out anonymous memory and names such
  // as "[stack]".
  if (code->path.starts_with('/')) {
    for (std::string& form : PathForms(code->path)) candidates.push_back(std::move(form));
  }
  for (const std::string& candidate : candidates) {
    if (HoldsMapping(candidate, *code)) return candidate;
  }
  std::string named = StripDeletedMark(code->path.starts_with('/') ? code->path : *link);
  return Fail(named + ": no longer the running program's file (replaced or removed since it " +
              "started)");
}

}  // namespace tarnwick::sys
