/*
 * Tries the environment, then the user database, then a shell, so a usable HOME costs no child
 * process. A getent that is not found, or whose line is blank or has too few fields, passes
 * control on to the shell. Other failures of a child end the search with an error.
 */
#include "sys/home_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "sys/subprocess.h"
#include "sys/trim.h"

namespace tarnwick::sys {

Result<std::string> HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home);

  SpawnOptions capture;
  capture.capture_stdout = true;
  capture.discard_stderr = true;
  Result<ProcessResult> getent =
      RunProcess({"getent", "passwd", std::to_string(getuid())}, capture);
  if (!getent && !IsNotFound(getent.error())) return Fail(getent.error());
  if (getent) {
    if (!getent->ok()) return Fail(getent->Describe());
    std::string_view line = TrimAsciiSpace(getent->stdout_text);
    if (!line.empty()) {
      std::vector<std::string_view> fields;
      // Stops at the sixth field: "u:x:7:7:U:/home/u:/bin/sh" gives "/home/u". The fields are
      // views into stdout_text, so the result is copied out.
      while (fields.size() < 6) {
        size_t colon = line.find(':');
        fields.push_back(line.substr(0, colon));
        if (colon == std::string_view::npos) break;
        line.remove_prefix(colon + 1);
      }
      if (fields.size() >= 6) return std::string(fields[5]);
    }
  }

  SpawnOptions shell;
  shell.capture_stdout = true;
  Result<std::string> pwd = RunChecked({"sh", "-c", "cd && pwd"}, shell);
  if (!pwd) return Fail(pwd.error());
  std::string_view dir = Trim(*pwd, kAsciiSpace);
  if (dir.empty()) return Fail("blank output when reading home directory");
  return std::string(dir);
}

}  // namespace tarnwick::sys
