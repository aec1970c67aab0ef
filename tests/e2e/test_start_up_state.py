"""Odd states a run may be started in: a reader of its output that goes away
(`tarnwick update | head -n 3`) never stops it half-way, a run started without
standard descriptors writes none of its text into the files it opens, and one
started with SIGCHLD ignored still waits for git."""

import os
import re
import signal
import subprocess
import unittest

import harness
from fault_fixtures import have_strace
from tag_fixtures import TagCase
from test_config import DEFAULT_CONFIG
from update_fixtures import UpdateCase, tar_gz

VERSION = "9.9.9"
NEW_PROGRAM = b"\x7fELF the released program\n" * 64


def closed_reader(argv, env, cwd, keep, stream="stdout"):
    """Runs `argv` with `stream` a pipe whose reader takes `keep` lines and then
    goes away, as `head -n <keep>` does. Returns the status and what the other
    stream received."""
    read_end, write_end = os.pipe()
    other = subprocess.PIPE
    process = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=write_end if stream == "stdout" else other,
                               stderr=write_end if stream == "stderr" else other)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as reader:
        for _ in range(keep):
            reader.readline()
    received = process.communicate(timeout=60)[0 if stream == "stderr" else 1]
    return process.returncode, received


def without(*descriptors):
    """A preexec_fn that closes the given standard descriptors."""
    def close():
        for fd in descriptors:
            os.close(fd)
    return close


# The standard descriptors a run may be started without, in the combinations
# that give the files it opens the numbers of standard output or error.
MISSING = [(0, 1, 2), (1, 2), (2,), (1,)]
# What a write to a standard descriptor went to, in strace -y's trace.
STANDARD_WRITE = re.compile(r"^write\([012]<([^>]*)>", re.MULTILINE)


class ClosedReaderUpdateTest(UpdateCase):
    """`update` whose console output goes to a reader that has gone: the update
    goes through as it would with its output discarded, and cleans up."""

    def test_update_into_a_reader_that_goes(self):
        for keep in (0, 3):
            with self.subTest(keep=keep):
                self.program = self.install("tarnwick")
                self.service.release(VERSION, tar_gz([("x/tarnwick", NEW_PROGRAM)]))
                env = self.env(**dict(self.service.env(), TMPDIR=self.tmpdir))
                status, stderr = closed_reader([self.program, "update"], env, self.tmp, keep)
                self.assertEqual(status, 0)
                self.assertEqual(harness.mask(stderr), b"TS INFO PersistentPreRun\n")
                self.assertEqual(self.read(self.program), NEW_PROGRAM)
                self.assertEqual(os.listdir(self.bin_dir), ["tarnwick"])
                self.assertEqual(os.listdir(self.tmpdir), [])

    def test_update_without_standard_descriptors(self):
        # Its lines would otherwise land in the store, the archive or the program.
        for missing in MISSING:
            with self.subTest(missing=missing):
                self.program = self.install("tarnwick")
                self.service.release(VERSION, tar_gz([("x/tarnwick", NEW_PROGRAM)]))
                env = self.env(**dict(self.service.env(), TMPDIR=self.tmpdir))
                done = subprocess.run([self.program, "update"], env=env, cwd=self.tmp,
                                      timeout=60, preexec_fn=without(*missing))
                self.assertEqual(done.returncode, 0)
                self.assertEqual(self.read(self.program), NEW_PROGRAM)
                self.assertEqual(os.listdir(self.tmpdir), [])
                with open(os.path.join(self.config_dir, "tarnwick_db", "store.db"), "rb") as f:
                    self.assertEqual(f.read(16), b"SQLite format 3\0")


class ClosedReaderCommandsTest(TagCase):
    """Every command ends as it would with its output discarded."""

    def test_commands(self):
        self.bootstrap()
        repo = self.make_repo(tags=("v1.2.3",))
        rows = [
            # arguments, the stream whose reader goes, status
            (["version"], "stdout", 0),
            (["completion", "bash"], "stdout", 0),
            (["--help"], "stdout", 0),
            (["tag", "bump", "--patch"], "stderr", 0),
            (["tag", "bump", "--bogus"], "stderr", 1),
        ]
        for args, stream, status in rows:
            with self.subTest(args=args):
                got, _ = closed_reader([os.path.abspath(harness.BIN), *args],
                                       self.env(PWD=repo), repo, 0, stream)
                self.assertEqual(got, status)
        # The bump's work was done although its log lines had nowhere to go.
        self.assertIn("v1.2.4", self.git("tag", "--list", cwd=repo).stdout.split())


class MissingDescriptorsTest(harness.Case):
    """A first run without standard input, output or error: every line it writes
    to a standard descriptor goes to /dev/null, none into a file or directory it
    opened itself (the store's directory, its lock, the default configuration),
    and the files it makes are whole."""

    @unittest.skipUnless(have_strace(), "needs strace")
    def test_first_run(self):
        for index, missing in enumerate(MISSING):
            with self.subTest(missing=missing):
                home = os.path.join(self.tmp, f"home-{index}")
                os.makedirs(home)
                # LeakSanitizer cannot work in a traced process.
                env = self.env(HOME=home, ASAN_OPTIONS="detect_leaks=0")
                data = os.path.join(home, ".local", "share", "tarnwick")
                log = os.path.join(self.tmp, f"writes-{index}")
                # The descriptors that are there lead to /dev/null too.
                done = subprocess.run(["strace", "-qq", "-y", "-e", "trace=write", "-o", log,
                                       os.path.abspath(harness.BIN), "version"], env=env,
                                      cwd=self.tmp, timeout=60, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      preexec_fn=without(*missing))
                self.assertEqual(done.returncode, 0)
                with open(log) as f:
                    targets = STANDARD_WRITE.findall(f.read())
                self.assertTrue(targets)
                self.assertEqual(set(targets), {"/dev/null"})
                with open(os.path.join(data, "config.yaml"), "rb") as f:
                    self.assertEqual(f.read(), DEFAULT_CONFIG)
                with open(os.path.join(data, "tarnwick_db", "store.db"), "rb") as f:
                    self.assertEqual(f.read(16), b"SQLite format 3\0")
                again = self.run_tarnwick("version", env=env)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertTrue(again.stdout.startswith(b"Version: "), again.stdout)
                self.assertEqual(harness.mask(again.stderr), b"TS INFO PersistentPreRun\n")


class IgnoredChildSignalTest(TagCase):
    """A parent that ignores SIGCHLD passes that on; the kernel would then reap
    the git children before the program could wait for them."""

    def test_tag_is_made(self):
        self.bootstrap()
        repo = self.make_repo(tags=("v1.2.3",))

        def ignore_children():
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)

        done = subprocess.run([os.path.abspath(harness.BIN), "tag", "bump", "--patch"],
                              env=self.env(PWD=repo), cwd=repo, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60, preexec_fn=ignore_children)
        self.assertEqual(done.returncode, 0)
        self.assertNotIn(b"ERROR", done.stderr)
        self.assertIn("v1.2.4", self.git("tag", "--list", cwd=repo).stdout.split())


if __name__ == "__main__":
    unittest.main()
