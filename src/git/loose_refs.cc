/*
 * Maps reference names to paths and turns the file at such a path into an id, a symbolic target or
 * a broken text. ReadLoose opens the path, fills a fixed buffer and hands those bytes to
 * ParseLoose, which touches no files. A missing file is an empty result and malformed content a
 * kBroken value, while a failed open or read is an error.
 */
#include "git/loose_refs.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "git/packed_refs.h"
#include "git/ref_name.h"
#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/path.h"
#include "sys/trim.h"
#include "sys/unique_fd.h"

namespace tarnwick::git {
namespace {

// isspace in the C locale, as git tests what follows an id.
bool IsSpace(char c) { return sys::kAsciiSpace.find(c) != std::string_view::npos; }

}  // namespace

RawReference ParseLoose(std::string_view text, size_t hex_size, bool whole) {
  text = sys::TrimRight(text, sys::kAsciiSpace);
  if (text.starts_with("ref:")) {
    std::string_view target = sys::TrimLeft(text.substr(4), sys::kAsciiSpace);
    // A target cut off at the buffer's end could pass for another valid name, so it is broken. An
    // id needs no such test, as its digits come first.
    if (!whole) return {RawReference::kBroken, std::string(text)};
    return {RawReference::kSymbolic, std::string(target)};
  }
  if (text.size() < hex_size || !IsHexId(text.substr(0, hex_size), hex_size) ||
      (text.size() > hex_size && !IsSpace(text[hex_size]))) {
    return {RawReference::kBroken, std::string(text)};
  }
  std::string id(text.substr(0, hex_size));
  for (char& c : id) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return {RawReference::kId, std::move(id)};
}

Result<std::optional<RawReference>> ReadLoose(const std::string& path, size_t hex_size,
                                              bool known_regular) {
  sys::UniqueFd fd;
  if (known_regular) {
    Result<sys::UniqueFd> listed = sys::OpenListedRegularFile(path);
    if (!listed) {
      if (sys::IsNotFound(listed.error())) return std::nullopt;
      return Fail(listed.error());
    }
    fd = std::move(*listed);
  } else {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      return Fail(sys::PathError("stat", path, errno));
    }
    // A link to refs/heads/main gives that name without being opened, even if nothing exists
    // there; a target such as ../x falls through and is opened as a file.
    if (S_ISLNK(st.st_mode)) {
      char target[sys::kMaxLooseRef];
      ssize_t n = readlink(path.c_str(), target, sizeof target);
      if (n > 0) {
        std::string_view name(target, static_cast<size_t>(n));
        if (name.starts_with("refs/") && IsValidReferenceName(name)) {
          return RawReference{RawReference::kSymbolic, std::string(name)};
        }
      }
    }
    Result<sys::RegularFile> file = sys::OpenRegularFile(path);
    if (!file) {
      // The file may vanish between lstat and this open, which counts as absent too.
      if (sys::IsNotFound(file.error())) return std::nullopt;
      return Fail(file.error());
    }
    fd = std::move(file->fd);
  }
  char buffer[sys::kMaxLooseRef];
  size_t size = 0;
  while (size < sizeof buffer) {
    Result<size_t> n = sys::ReadSome(fd.get(), path, buffer + size, sizeof buffer - size);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    size += *n;
  }
  // A full buffer counts as cut short, as the loop stops before a read of 0 could show the end.
  bool whole = size < sizeof buffer;
  return ParseLoose(std::string_view(buffer, size), hex_size, whole);
}

bool IsZeroId(std::string_view id) { return id.find_first_not_of('0') == std::string_view::npos; }

std::string LoosePath(const Repo& repo, std::string_view name) {
  constexpr std::string_view kMain = "main-worktree/";
  // So main-worktree/HEAD becomes HEAD in common_dir, while refs/bisect/bad stays in git_dir.
  if (name.starts_with(kMain)) return sys::JoinPath({repo.common_dir, name.substr(kMain.size())});
  bool own = IsPseudoRefName(name) || name.starts_with("refs/worktree/") ||
             name.starts_with("refs/bisect/") || name.starts_with("refs/rewritten/");
  return sys::JoinPath({own ? repo.git_dir : repo.common_dir, name});
}

}  // namespace tarnwick::git
