// Running the real git beside the code under test, so that tests compare with
// what git itself does in the same place. Test code only: nothing outside a
// *_test.cc includes this header.
#ifndef TARNWICK_GIT_TESTING_GIT_RUN_H_
#define TARNWICK_GIT_TESTING_GIT_RUN_H_

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "sys/subprocess.h"

namespace tarnwick::git {

// Sets an environment variable (or unsets it, for nullopt) for the life of the
// object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
    tzset();
  }
  const char* name_;
  std::optional<std::string> old_;
};

// What git printed and how it ended.
struct GitRun {
  bool ok = false;
  std::string out;
  std::string err;
};

// Runs git with `args` in the directory `cwd`, with none of the user's own
// configuration (system or global); the rest of the environment as it is.
inline GitRun RunRealGit(const std::string& cwd, std::vector<std::string> args) {
  ScopedEnv global("GIT_CONFIG_GLOBAL", "/dev/null");
  ScopedEnv system("GIT_CONFIG_NOSYSTEM", "1");
  args.insert(args.begin(), {"git", "-C", cwd});
  sys::SpawnOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  Result<sys::ProcessResult> run = sys::RunProcess(args, options);
  if (!run) return {false, "", "cannot run git: " + run.error().message()};
  return {run->ok(), run->stdout_text, run->stderr_text};
}

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_TESTING_GIT_RUN_H_
