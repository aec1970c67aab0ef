/*
 * Decides whether a repository may be used, from the owners of its files and from git's
 * configuration. CheckOwnership compares owners first and, when one differs, reads safe.directory
 * through ProtectedConfigValues and hands the values to SafeDirectoryAllows, which replays them in
 * order. CheckBareRepositoryAllowed reads its setting the same way but looks at the last value
 * alone. No result is cached, so asking again starts git again.
 */
#include "git/ownership.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "sys/subprocess.h"

namespace tarnwick::git {
namespace {

// The user SUDO_UID names, when it holds a plain number.
bool SudoUid(uid_t* uid) {
  const char* text = getenv("SUDO_UID");
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long value = strtoul(text, &end, 10);
  // The whole text must be a number: "1000x" leaves end at the 'x'. A number too large for strtoul
  // sets errno, hence the reset before the call. On failure *uid is untouched.
  if (errno != 0 || *end != '\0' || value > static_cast<uid_t>(-1)) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

// "~", "~/..." and "~user/..." expanded; nullopt when the user is unknown.
std::optional<std::string> ExpandUser(const std::string& path, const std::string& home) {
  if (!path.starts_with('~')) return path;
  size_t slash = path.find('/');
  // Without a slash, find gives npos and substr clamps the count, so "~bob" yields "bob"; "~bob/x"
  // has its slash at 4 and takes 3 characters.
  std::string_view user = std::string_view(path).substr(1, slash - 1);
  std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  if (user.empty()) {
    if (home.empty()) return std::nullopt;
    return home + rest;
  }
  std::string name(user);
  struct passwd entry, *found = nullptr;
  std::vector<char> buffer(16384);
  // An unknown name returns 0 with found null, so both are checked. The strings in entry point
  // into buffer, which must outlive the use of pw_dir.
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_dir) + rest;
}

// The values of `key` in the configuration git trusts for its safety settings:
// system, global and command line, never a repository's own.
std::vector<std::string> ProtectedConfigValues(const std::string& key) {
  sys::SpawnOptions options;
  options.capture_stdout = true;
  options.discard_stderr = true;
  Result<sys::ProcessResult> run =
      sys::RunProcess({"git", "config", "--show-scope", "-z", "--get-all", key}, options);
  if (!run || !run->ok()) return {};
  // Pairs of scope and value, each ended by a '\0'.
  std::vector<std::string> values;
  std::string_view rest = run->stdout_text;
  while (true) {
    size_t scope_end = rest.find('\0');
    if (scope_end == std::string_view::npos) break;
    size_t value_end = rest.find('\0', scope_end + 1);
    if (value_end == std::string_view::npos) break;
    std::string_view scope = rest.substr(0, scope_end);
    if (scope == "system" || scope == "global" || scope == "command") {
      // In "global\0*\0" scope_end is 6 and value_end 8, so one character is taken from 7. An
      // empty value is kept, since SafeDirectoryAllows treats it as a reset.
      values.emplace_back(rest.substr(scope_end + 1, value_end - scope_end - 1));
    }
    rest.remove_prefix(value_end + 1);
  }
  return values;
}

}  // namespace

bool IsOwnedByCurrentUser(const std::string& path) {
  if (path.empty()) return true;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  uid_t uid = geteuid();
  if (uid == 0) {
    if (st.st_uid == 0) return true;
    // If this fails, uid stays 0 and the comparison below is false, as root's own entries returned
    // above.
    SudoUid(&uid);
  }
  return st.st_uid == uid;
}

bool SafeDirectoryAllows(const std::vector<std::string>& values, const std::string& worktree,
                         const std::string& home) {
  bool safe = false;
  for (const std::string& value : values) {
    if (value.empty()) {
      safe = false;
    } else if (value == "*") {
      safe = true;
    } else if (std::optional<std::string> path = ExpandUser(value, home); path == worktree) {
      // A value that can't be expanded is nullopt, which equals no path.
      safe = true;
    }
  }
  return safe;
}

Result<void> CheckOwnership(const std::string& gitfile, const std::string& worktree,
                            const std::string& git_dir) {
  if (IsOwnedByCurrentUser(gitfile) && IsOwnedByCurrentUser(worktree) &&
      IsOwnedByCurrentUser(git_dir)) {
    return {};
  }
  const std::string& path = worktree.empty() ? git_dir : worktree;
  const char* home = getenv("HOME");
  if (SafeDirectoryAllows(ProtectedConfigValues("safe.directory"), path,
                          home == nullptr ? "" : home)) {
    return {};
  }
  return Fail("detected dubious ownership in repository at '" + path +
              "' (to allow it: git config --global --add safe.directory " + path + ")");
}

Result<void> CheckBareRepositoryAllowed(const std::string& git_dir) {
  std::vector<std::string> values = ProtectedConfigValues("safe.bareRepository");
  // A later value overrides earlier ones, so only the last counts.
  if (values.empty() || values.back() != "explicit") return {};
  return Fail("cannot use bare repository '" + git_dir + "' (safe.bareRepository is 'explicit')");
}

}  // namespace tarnwick::git
