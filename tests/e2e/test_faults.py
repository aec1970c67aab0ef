"""Faults in the middle of the work that touches files users care about: the
deploy file during `tag bump --hd` (a kill at a random moment), and the
program's own file during `update` (a failing rename, a directory that becomes
full, a file-size limit, a kill at a random moment)."""

import os
import resource
import signal
import subprocess
import unittest

from fault_fixtures import Tmpfs, can_mount, failing_renames, kill_delays, run_and_kill, timed
from harness import BIN, Case
from update_fixtures import UpdateCase, tar_gz

VERSION = "9.9.9"
MEMBER = "tarnwick_9.9.9_linux_amd64/tarnwick"


def program_bytes(size, seed):
    """`size` bytes that do not compress, different for each seed."""
    import random
    return random.Random(seed).randbytes(size)


class UpdateFaultCase(UpdateCase):
    new_program = program_bytes(256 << 10, 1)

    def setUp(self):
        super().setUp()
        self.service.release(VERSION, tar_gz([(MEMBER, self.new_program)]))
        self.old = self.read(self.program)

    def side(self, suffix, directory=None, name="tarnwick"):
        return os.path.join(directory or self.bin_dir, f".{name}.{suffix}")

    def content(self, path):
        return self.read(path) if os.path.exists(path) else None


class RenameFailureTest(UpdateFaultCase):
    """Each rename of the swap fails in turn: the program's directory ends in the
    row of the state table that belongs to that failure."""

    def test_each_rename_failing(self):
        target, new, old = self.program, self.side("new"), self.side("old")
        cases = [
            # failing renames, message cause, T, D/.N.new, D/.N.old
            ([1], f"rename {target} {old}", self.old, self.new_program, None),
            ([2], f"rename {new} {target}", self.old, self.new_program, None),
            ([2, 3], f"rename {new} {target}", None, self.new_program, self.old),
        ]
        for renames, cause, want_target, want_new, want_old in cases:
            with self.subTest(renames=renames):
                for path in (new, old):
                    if os.path.exists(path):
                        os.remove(path)
                if not os.path.exists(target):
                    self.program = self.install("tarnwick")
                result = self.update(**failing_renames(self.bin_dir, renames))
                self.assertFailure(result, self.lines_until_download(VERSION) +
                                   f"❌ failed to apply update: {cause}: input/output error\n")
                self.assertEqual(os.listdir(self.tmpdir), [])
                self.assertEqual(self.content(target), want_target)
                self.assertEqual(self.content(new), want_new)
                self.assertEqual(self.content(old), want_old)

    def test_renames_that_succeed_install_the_release(self):
        # The shim itself: with no rename listed, the update goes through.
        result = self.update(**failing_renames(self.bin_dir, [4]))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.read(self.program), self.new_program)
        self.assertNoSideFiles(self.bin_dir)


@unittest.skipUnless(os.geteuid() == 0 and can_mount(), "needs to mount a tmpfs")
class FullDirectoryTest(UpdateFaultCase):
    """The program lives on a small tmpfs; the free space after it ranges from
    nothing to enough for the new program. Each run leaves the old program or the
    new one at the program's path, byte for byte, and says which by its status."""

    def test_free_space_from_none_to_enough(self):
        page = 4096
        size = len(self.new_program)
        for extra in (0, page, size // 2, size - page, size, size + 16 * page):
            with self.subTest(extra=extra):
                mount = os.path.join(self.tmp, f"fs-{extra}")
                old_pages = (len(self.old) + page - 1) // page
                fs = Tmpfs(mount, old_pages * page + extra)
                self.assertTrue(fs.mounted, fs.error)
                self.addCleanup(fs.close)
                program = self.install("tarnwick", mount)
                result = self.update(program=program)
                self.assertEqual(os.listdir(self.tmpdir), [])
                if result.returncode == 0:
                    self.assertEqual(self.read(program), self.new_program)
                    self.assertNoSideFiles(mount)
                else:
                    self.assertEqual(self.read(program), self.old)
                    self.assertFailure(result, self.lines_until_download(VERSION, program) +
                                       f"❌ failed to apply update: write {mount}/.tarnwick.new: "
                                       "no space left on device\n")
                self.assertEqual(result.returncode == 0, extra >= size, result.stdout)
                fs.close()


class FileSizeLimitTest(UpdateFaultCase):
    """A file-size limit (RLIMIT_FSIZE) below the new program's size, with SIGXFSZ
    ignored so that the write fails instead of ending the process: the archive
    (which does not compress) cannot be stored, or, for a program that compresses
    well, the extracted program cannot. The program's file stays as it was."""

    def run_limited(self, limit):
        def preexec():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        variables = dict(self.service.env(), TMPDIR=self.tmpdir)
        return subprocess.run([self.program, "update"], env=self.env(**variables), cwd=self.tmp,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                              preexec_fn=preexec)

    def test_archive_too_large(self):
        result = self.run_limited(len(self.new_program) // 2)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("❌ Error writing update: ", result.stdout.decode())
        self.assertIn("file too large", result.stdout.decode())
        self.assertEqual(self.read(self.program), self.old)
        self.assertNoSideFiles(self.bin_dir)

    def test_extracted_program_too_large(self):
        compressible = b"\0" * len(self.new_program)
        self.service.release(VERSION, tar_gz([(MEMBER, compressible)]))
        result = self.run_limited(len(compressible) // 2)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("❌ Error extracting file: ", result.stdout.decode())
        self.assertIn("file too large", result.stdout.decode())
        self.assertEqual(self.read(self.program), self.old)
        self.assertNoSideFiles(self.bin_dir)


class KilledUpdateTest(UpdateFaultCase):
    """SIGKILL at moments spread over a whole update. Whatever the moment, the
    program's directory is in a row of the state table: the program's path holds
    the old or the new program byte for byte, or, between the two renames, it is
    absent while D/.N.old holds the old program and D/.N.new the new one."""

    new_program = program_bytes(8 << 20, 2)
    KILLS = 24

    def reset(self):
        for name in os.listdir(self.bin_dir):
            os.remove(os.path.join(self.bin_dir, name))
        for name in os.listdir(self.tmpdir):
            subprocess.run(["rm", "-rf", os.path.join(self.tmpdir, name)], check=True)
        self.install("tarnwick")

    def test_killed_at_random_moments(self):
        argv = [self.program, "update"]
        env = self.env(**dict(self.service.env(), TMPDIR=self.tmpdir))
        done, duration = timed(argv, env, self.tmp)
        self.assertEqual(done.returncode, 0, done.stdout)
        outcomes = set()
        for delay in kill_delays(duration, self.KILLS, seed=7):
            self.reset()
            status = run_and_kill(argv, env, self.tmp, delay)
            target = self.content(self.program)
            new, old = self.content(self.side("new")), self.content(self.side("old"))
            with self.subTest(delay=delay, status=status):
                if target is None:
                    self.assertEqual(old, self.old)
                    self.assertEqual(new, self.new_program)
                    outcomes.add("between the renames")
                else:
                    self.assertIn(target, (self.old, self.new_program))
                    outcomes.add("new" if target == self.new_program else "old")
                if status == 0:
                    self.assertEqual(target, self.new_program)
        # The kills covered the run: some before the swap, some after.
        self.assertIn("old", outcomes)


def deploy_text(size):
    """A deploy file of about `size` bytes: the image mapping with its tag, then
    as many environment entries as it takes, with comments."""
    lines = ["# deploy file of the api service", "image:", "  repository: shop/api",
             "  tag: v1.0.0  # set by the release job", "env:"]
    i = 0
    while sum(len(line) + 1 for line in lines) < size:
        lines += [f"  - name: VARIABLE_{i}  # entry {i}", f"    value: '{'x' * 40}-{i}'"]
        i += 1
    return "\n".join(lines) + "\n"


class KilledDeployRewriteTest(Case):
    """SIGKILL at moments spread over whole `tag bump --patch --hd api` runs on a
    1 MiB deploy file. Afterwards deploy.yaml holds the old text or the new one,
    never anything else; the only other thing a kill may leave is the hidden
    temporary file the new text was being written to."""

    KILLS = 30

    def test_killed_at_random_moments(self):
        self.bootstrap()
        repo = self.make_repo(tags=("v1.0.0",))
        folder = os.path.join(repo, ".velmora", "apps", "api")
        os.makedirs(folder)
        path = os.path.join(folder, "deploy.yaml")
        old = deploy_text(1 << 20).encode()
        argv = [os.path.abspath(BIN), "tag", "bump", "--patch", "--hd", "api"]
        env = self.env(PWD=repo)

        def reset():
            self.git("tag", "-d", "v1.0.1", cwd=repo, check=False)
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
            with open(path, "wb") as f:
                f.write(old)

        reset()
        done, duration = timed(argv, env, repo)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(path, "rb") as f:
            new = f.read()
        self.assertIn(b"tag: v1.0.1 # set by the release job\n", new)
        self.assertNotEqual(new, old)

        # Spread past the measured run: a busy machine makes the killed runs slower
        # than the timed one, and the late kills still land after the rewrite.
        outcomes, killed = set(), 0
        for delay in kill_delays(duration * 1.5, self.KILLS, seed=11):
            reset()
            status = run_and_kill(argv, env, repo, delay)
            with open(path, "rb") as f:
                text = f.read()
            with self.subTest(delay=delay, status=status):
                self.assertIn(text, (old, new))
                others = [n for n in os.listdir(folder) if n != "deploy.yaml"]
                for name in others:
                    self.assertRegex(name, r"^\.deploy\.yaml\.tmp[0-9a-f]{8}$")
                if status == 0:
                    self.assertEqual(text, new)
            outcomes.add("new" if text == new else "old")
            killed += status == -signal.SIGKILL
        # The kills reached the runs, and some stopped a run before its rewrite
        # finished.
        self.assertGreater(killed, 0)
        self.assertIn("old", outcomes)


if __name__ == "__main__":
    unittest.main()
