"""Shared pieces of the end-to-end tests: a temporary HOME, the built binary,
real git repositories, and log lines with their timestamps masked."""

import os
import pwd
import re
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("TARNWICK_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "tarnwick")

_TIMESTAMP = re.compile(rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d")


def mask(data):
    """Replaces every log timestamp in `data` (bytes) with b"TS"."""
    return _TIMESTAMP.sub(b"TS", data)


class Case(unittest.TestCase):
    """A test with its own scratch directory and HOME (self.home)."""

    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwick-e2e-")
        os.chmod(self.tmp, 0o755)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    @property
    def config_dir(self):
        return os.path.join(self.home, ".local", "share", "tarnwick")

    def env(self, **extra):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "TZ": "UTC",
            "LANG": "C.UTF-8",
            "GIT_CONFIG_NOSYSTEM": "1",
        }
        for key, value in extra.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def run_tarnwick(self, *args, cwd=None, env=None, binary=None, timeout=60, user=None,
                     umask=None):
        """Runs the program, as `user` when given and with the file-creation mask
        `umask` when given; returns the CompletedProcess (bytes)."""
        argv = [binary or BIN, *args]
        if user is not None:
            entry = pwd.getpwnam(user)
            argv = ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}",
                    "--clear-groups", *argv]
        return subprocess.run(argv, cwd=cwd or self.tmp, env=env or self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                              umask=-1 if umask is None else umask)

    def bootstrap(self):
        """Runs once so that the data directory and config.yaml exist."""
        result = self.run_tarnwick("version")
        self.assertEqual(result.returncode, 0, result.stderr)

    def git(self, *args, cwd, env=None, check=True):
        full_env = self.env(GIT_AUTHOR_NAME="Ann Example", GIT_AUTHOR_EMAIL="ann@example.com",
                            GIT_COMMITTER_NAME="Ann Example",
                            GIT_COMMITTER_EMAIL="ann@example.com")
        if env:
            full_env.update(env)
        return subprocess.run(["git", *args], cwd=cwd, env=full_env, check=check,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def make_repo(self, name="repo", tags=(), commit=True):
        """A git repository with one commit (unless commit=False), user.name and
        user.email set in its config, and the given lightweight tags."""
        path = os.path.join(self.tmp, name)
        os.makedirs(path)
        self.git("init", "-q", "-b", "main", cwd=path)
        self.git("config", "user.name", "Ann Example", cwd=path)
        self.git("config", "user.email", "ann@example.com", cwd=path)
        if commit:
            with open(os.path.join(path, "README"), "w") as f:
                f.write("demo\n")
            self.git("add", "README", cwd=path)
            self.git("commit", "-q", "-m", "first", cwd=path)
        for tag in tags:
            self.git("tag", tag, cwd=path)
        return path
