"""Fault injection for the end-to-end tests: a C shim, preloaded into the
program, that makes chosen rename(2) calls fail; a small tmpfs that stands for a
directory that becomes full; a child that is killed at a random moment; and
strace's fault injection, which places a signal or an error at each system call
of a run that touches chosen files."""

import atexit
import collections
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

_SHIM_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Fails the renames whose source or destination lies in TARNWICK_FAULT_DIR and
   whose number (1-based, counting only those renames) is listed in
   TARNWICK_FAULT_RENAMES ("2,3"), with EIO. Every other call goes through. */
static int count;

static int listed(int n) {
  const char* list = getenv("TARNWICK_FAULT_RENAMES");
  if (list == NULL) return 0;
  char* end;
  for (const char* p = list; *p != '\0'; p = end) {
    long v = strtol(p, &end, 10);
    if (end == p) return 0;
    if (v == n) return 1;
    if (*end == ',') end++;
  }
  return 0;
}

static int in_dir(const char* path) {
  const char* dir = getenv("TARNWICK_FAULT_DIR");
  size_t len = dir ? strlen(dir) : 0;
  return dir != NULL && strncmp(path, dir, len) == 0 && path[len] == '/';
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  if (in_dir(from) || in_dir(to)) {
    if (listed(++count)) {
      errno = EIO;
      return -1;
    }
  }
  return real(from, to);
}
"""

_shim_lock = threading.Lock()
_shim_path = None


def rename_shim():
    """The path of the compiled shim (built once per process)."""
    global _shim_path
    with _shim_lock:
        if _shim_path is None:
            directory = tempfile.mkdtemp(prefix="tarnwick-fault-shim-")
            atexit.register(shutil.rmtree, directory, True)
            source = os.path.join(directory, "shim.c")
            with open(source, "w") as f:
                f.write(_SHIM_SOURCE)
            path = os.path.join(directory, "shim.so")
            subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", path, source, "-ldl"],
                           check=True, capture_output=True)
            _shim_path = path
        return _shim_path


def failing_renames(directory, numbers):
    """Environment that makes the listed renames touching `directory` fail."""
    return {
        "LD_PRELOAD": rename_shim(),
        "TARNWICK_FAULT_DIR": directory,
        "TARNWICK_FAULT_RENAMES": ",".join(str(n) for n in numbers),
        # A sanitizer build wants its runtime first; the shim only wraps rename.
        "ASAN_OPTIONS": "verify_asan_link_order=0",
    }


class Tmpfs:
    """A tmpfs of `size` bytes mounted at `path` while the object lives."""

    def __init__(self, path, size):
        self.path = path
        os.makedirs(path, exist_ok=True)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs",
                               path], capture_output=True, text=True)
        self.mounted = done.returncode == 0
        self.error = done.stderr.strip()

    def free(self):
        st = os.statvfs(self.path)
        return st.f_bavail * st.f_frsize

    def close(self):
        if self.mounted:
            subprocess.run(["umount", "-l", self.path], check=False)
            self.mounted = False


def can_mount():
    """Whether this process may mount a tmpfs (root in a namespace that allows it)."""
    probe = tempfile.mkdtemp(prefix="tarnwick-mount-probe-")
    fs = Tmpfs(probe, 4096 * 4)
    ok = fs.mounted
    fs.close()
    shutil.rmtree(probe, ignore_errors=True)
    return ok


def run_and_kill(argv, env, cwd, delay):
    """Starts `argv` and sends SIGKILL after `delay` seconds unless it has ended,
    to it and the processes it started (the git that writes a tag would otherwise
    finish its work after the kill). Returns the exit status (negative: the
    signal)."""
    process = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        process.wait(timeout=delay)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    return process.returncode


def timed(argv, env, cwd):
    """Runs `argv` to its end; returns (status, seconds)."""
    start = time.monotonic()
    done = subprocess.run(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True)
    return done, time.monotonic() - start


def kill_delays(duration, count, seed):
    """`count` moments spread over a run of `duration` seconds: evenly spaced with
    random jitter, so that the early, middle and late parts are all hit."""
    rng = random.Random(seed)
    return [duration * (i + rng.random()) / count for i in range(count)]


# --- strace's fault injection ------------------------------------------------

# The signals that end a run and that the program cleans up after.
TERMINATING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def signal_fault(number):
    """strace's fault that delivers signal `number`."""
    return f"signal={signal.Signals(number).name}"


_CALL = re.compile(r"^(?:\d+ +)?([a-z_0-9]+)\(")


def have_strace():
    return shutil.which("strace") is not None


class Call(collections.namedtuple("Call", "name number line")):
    """A system call of a traced run: its name, which of the calls of that name
    it was (1-based, as strace's `when=` counts them) and its trace line."""


class Injector:
    """Runs `argv` under strace and finds the system calls that touch the files
    a test is about, then runs it again with a fault placed at one of them.

    With `paths`, strace itself selects the calls (-P: a call naming one of the
    paths, or a descriptor open on one), and counts only those for `when=`.
    With `pattern` (for files whose names are not known before the run, such as
    a temporary file with a random name), every call of the main thread is
    traced with descriptors shown as paths (-y), and those whose line matches
    the pattern are chosen; `when=` then counts every call of that name."""

    def __init__(self, argv, env, cwd, paths=(), pattern=None):
        self.argv = list(argv)
        self.env = env
        self.cwd = cwd
        self.filters = [arg for path in paths for arg in ("-P", path)]
        self.pattern = re.compile(pattern) if pattern else None

    def calls(self, **run):
        """The chosen calls of one run without any fault, in order."""
        log = tempfile.NamedTemporaryFile(prefix="tarnwick-strace-", delete=False)
        log.close()
        try:
            done = self._strace(["-y", "-o", log.name, *self.filters], **run)
            with open(log.name, errors="replace") as f:
                lines = f.read().splitlines()
        finally:
            os.unlink(log.name)
        counts = collections.Counter()
        chosen = []
        for line in lines:
            match = _CALL.match(line)
            if match is None or "resumed>" in line:
                continue
            name = match.group(1)
            counts[name] += 1
            if name == "execve":
                continue  # the start of the program itself
            if self.pattern is None or self.pattern.search(line):
                chosen.append(Call(name, counts[name], line))
        return done, chosen

    def inject(self, call, fault, **run):
        """Runs the program with `fault` ("signal=INT", "error=EIO") placed at
        `call`; returns the CompletedProcess (the status is the program's: a
        negative one for the signal that ended it)."""
        return self._strace(["-o", "/dev/null", *self.filters, "-e", f"trace={call.name}",
                             "-e", f"inject={call.name}:{fault}:when={call.number}"], **run)

    def _strace(self, options, stdin=subprocess.DEVNULL, timeout=60, **run):
        # LeakSanitizer cannot work in a traced process.
        env = dict(self.env, ASAN_OPTIONS="detect_leaks=0")
        return subprocess.run(["strace", "-qq", *options, "--", *self.argv], env=env,
                              cwd=self.cwd, stdin=stdin, capture_output=True, timeout=timeout,
                              **run)
