#include "sys/subprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "sys/file_io.h"
#include "sys/unique_fd.h"

extern char** environ;

namespace tarnwick::sys {
namespace {

// Returns the path to execute, or an empty text when `name` is on no PATH entry.
// Only absolute entries are searched: an empty entry (and so an empty or unset
// PATH) or a relative one would name the working directory, which is often a
// repository's content, and a program found there must never run.
std::string LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
    if (!dir.starts_with('/')) continue;
    std::string candidate = std::string(dir) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// A file in memory holding `text`, positioned at its start: a child's standard
// input that it may read or leave, never blocking either side.
Result<UniqueFd> MemoryFile(const std::string& text) {
  UniqueFd fd(memfd_create("stdin", MFD_CLOEXEC));
  if (!fd) return Fail("memfd_create: " + SystemReason(errno));
  Result<void> written = WriteFully(fd.get(), text, "stdin");
  if (!written) return Fail(written.error());
  if (lseek(fd.get(), 0, SEEK_SET) != 0) return Fail("lseek stdin: " + SystemReason(errno));
  return fd;
}

// Reads the two pipes until both end, so that a child writing much to one never
// waits on the other. `err` keeps at most kMaxCapturedStderr bytes; `out` (an
// unset descriptor when not captured) keeps everything.
Result<void> DrainPipes(UniqueFd out_fd, std::string* out, UniqueFd err_fd, std::string* err) {
  char buffer[16384];
  while (out_fd || err_fd) {
    struct pollfd fds[2];
    nfds_t count = 0;
    for (int fd : {out_fd.get(), err_fd.get()}) {
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail("poll pipe: " + SystemReason(errno));
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      bool is_err = fds[i].fd == err_fd.get();
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail("read pipe: " + SystemReason(errno));
      if (n == 0) {
        (is_err ? err_fd : out_fd).reset();
        continue;
      }
      std::string* to = is_err ? err : out;
      size_t keep = static_cast<size_t>(n);
      if (is_err)
        keep = std::min(keep, kMaxCapturedStderr - std::min(kMaxCapturedStderr, to->size()));
      to->append(buffer, keep);
    }
  }
  return {};
}

// A child starts with no signal held back and with SIGPIPE at its default
// action, whatever this process does with them (it ignores SIGPIPE, and holds
// signals back around a few steps).
struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() {
    posix_spawnattr_init(&attributes);
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

}  // namespace

std::string ProcessResult::Describe() const {
  if (term_signal != 0) {
    std::string name = strsignal(term_signal);
    if (!name.empty()) name[0] = static_cast<char>(tolower(name[0]));
    return "signal: " + name;
  }
  return "exit status " + std::to_string(exit_status);
}

Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                 const SpawnOptions& options) {
  std::string path = LookPath(argv.at(0));
  if (path.empty()) {
    return Fail(NotFoundError("exec: \"" + argv[0] + "\": executable file not found in $PATH"));
  }
  FileActions fa;
  UniqueFd input;
  if (options.stdin_text) {
    Result<UniqueFd> memory = MemoryFile(*options.stdin_text);
    if (!memory) return Fail(memory.error());
    input = std::move(*memory);
    posix_spawn_file_actions_adddup2(&fa.actions, input.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&fa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.discard_stderr && !options.capture_stderr) {
    posix_spawn_file_actions_addopen(&fa.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  UniqueFd read_end, write_end, err_read, err_write;
  auto make_pipe = [](UniqueFd& reader, UniqueFd& writer) -> Result<void> {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: " + SystemReason(errno));
    reader.reset(fds[0]);
    writer.reset(fds[1]);
    return {};
  };
  if (options.capture_stdout) {
    if (Result<void> made = make_pipe(read_end, write_end); !made) return Fail(made.error());
    posix_spawn_file_actions_adddup2(&fa.actions, write_end.get(), STDOUT_FILENO);
  }
  if (options.capture_stderr) {
    if (Result<void> made = make_pipe(err_read, err_write); !made) return Fail(made.error());
    posix_spawn_file_actions_adddup2(&fa.actions, err_write.get(), STDERR_FILENO);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid;
  SpawnAttributes attributes;
  int rc =
      posix_spawn(&pid, path.c_str(), &fa.actions, &attributes.attributes, args.data(), environ);
  if (rc != 0) return Fail("fork/exec " + path + ": " + SystemReason(rc));
  write_end.reset();
  err_write.reset();
  input.reset();

  ProcessResult result;
  Result<void> captured;
  if (options.capture_stderr) {
    captured = DrainPipes(std::move(read_end), &result.stdout_text, std::move(err_read),
                          &result.stderr_text);
  } else if (options.capture_stdout) {
    Result<std::string> all = ReadAll(read_end.get(), "pipe");
    if (all) result.stdout_text = std::move(*all);
    if (!all) captured = Fail(all.error());
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail("wait: " + SystemReason(errno));
  }
  if (!captured) return Fail(captured.error());
  if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  } else {
    result.exit_status = WEXITSTATUS(status);
  }
  return result;
}

Result<std::string> RunChecked(const std::vector<std::string>& argv, const SpawnOptions& options) {
  Result<ProcessResult> run = RunProcess(argv, options);
  if (!run) return Fail(run.error());
  if (!run->ok()) return Fail(run->Describe());
  return std::move(run->stdout_text);
}

}  // namespace tarnwick::sys
