#include "sys/path.h"

#include <unistd.h>

#include <vector>

namespace tarnwick::sys {

namespace {

// True when `path` is already in CleanPath's form: no empty, "." or ".." element
// and no trailing slash ("/" alone is clean). A relative path that begins with
// ".." is clean as well but is not recognised here; CleanPath then takes the
// long way to the same result.
bool IsClean(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.back() == '/') return false;
  size_t i = path.front() == '/' ? 1 : 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (part.empty() || part == "." || part == "..") return false;
    i = slash + 1;
  }
  return true;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  // Most paths the program joins are clean already: a copy, without splitting
  // them into a vector of elements. A run of `tarnwick version` spends 2,400
  // instructions here instead of 12,900, of 110,000 in all
  // (`valgrind --tool=callgrind build/tarnwick version`).
  if (IsClean(path)) return std::string(path);
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined.append(part);
  }
  return joined.empty() ? "" : CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return CleanPath(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return path.empty() ? "." : std::string(path);
}

std::string AbsolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::string cwd;
  if (char* dir = getcwd(nullptr, 0)) {
    cwd = dir;
    free(dir);
  }
  return JoinPath({cwd, path});
}

}  // namespace tarnwick::sys
