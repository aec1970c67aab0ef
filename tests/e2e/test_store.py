import fcntl
import os
import re
import stat
import subprocess
import unittest

from harness import BIN, Case, mask


class StoreTest(Case):
    def store_dir(self):
        return os.path.join(self.config_dir, "tarnwick_db")

    def test_first_run_creates_owner_only_directories(self):
        result = self.run_tarnwick("--help")
        self.assertEqual(result.returncode, 0)
        for rel in [".local", ".local/share", ".local/share/tarnwick",
                    ".local/share/tarnwick/tarnwick_db"]:
            mode = stat.S_IMODE(os.stat(os.path.join(self.home, rel)).st_mode)
            self.assertEqual(mode, 0o700, rel)
        # A normal end closes the store, which removes its lock file.
        self.assertFalse(os.path.exists(os.path.join(self.store_dir(), "LOCK")))

    def test_second_run_is_refused_while_the_store_is_held(self):
        self.bootstrap()
        # Any process that locks the directory the same way holds the store.
        fd = os.open(self.store_dir(), os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, fd)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        for args in [("version",), ("--help",), ("no-such-command",)]:
            result = self.run_tarnwick(*args, env=self.env(HOME=self.home + "/"))
            self.assertEqual(result.returncode, 1, args)
            self.assertEqual(result.stdout, b"", args)
            self.assertEqual(
                mask(result.stderr),
                b'TS FATA cannot acquire directory lock on "' + self.store_dir().encode() +
                b'": another process is using this database: '
                b"resource temporarily unavailable\n", args)

    def test_run_ended_with_status_one_leaves_an_openable_store(self):
        self.bootstrap()
        failed = self.run_tarnwick("no-such-command")
        self.assertEqual(failed.returncode, 1)
        # The store was not closed: its lock file is still there.
        with open(os.path.join(self.store_dir(), "LOCK")) as f:
            self.assertRegex(f.read(), r"^\d+\n$")
        result = self.run_tarnwick("version")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_database_is_opened_for_a_new_store_only(self):
        # A run that neither reads nor writes the store takes its lock and leaves
        # the engine's file alone; only the run that makes the store opens it.
        # (LeakSanitizer cannot run under a tracer.)
        trace = os.path.join(self.tmp, "trace")
        env = self.env(ASAN_OPTIONS="detect_leaks=0")

        def opened(*args):
            result = subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace,
                                     BIN, *args], env=env, cwd=self.tmp,
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(trace) as f:
                calls = f.read()
            self.assertIn("tarnwick_db", calls)  # the trace did record the run
            # The existence check (O_EXCL, which fails on an existing file) opens nothing.
            return [line for line in calls.splitlines()
                    if "store.db" in line and not re.search(r"= -1 \w+", line)]

        self.assertTrue(opened("version"))
        for args in [("version",), ("--help",)]:
            self.assertEqual(opened(*args), [], args)

    def test_unwritable_data_directory_is_fatal(self):
        os.chmod(self.home, 0o555)
        result = self.run_tarnwick("version", user="nobody")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(
            mask(result.stderr),
            b'TS FATA cannot create store directory "' + self.store_dir().encode() +
            b'": mkdir ' + os.path.join(self.home, ".local").encode() +
            b": permission denied\n")


class HomeDirectoryTest(Case):
    """The home directory when HOME is unset or empty."""

    def fake_bin(self, **scripts):
        path = os.path.join(self.tmp, "fakebin")
        os.makedirs(path, exist_ok=True)
        for name, body in scripts.items():
            script = os.path.join(path, name)
            with open(script, "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(script, 0o755)
        return path

    def test_getent_passwd_line_gives_the_home_directory(self):
        home = os.path.join(self.tmp, "from-getent")
        fake = self.fake_bin(getent=f'[ "$1 $2" = "passwd {os.getuid()}" ] || exit 9\n'
                                    f'echo "  user:x:1000:1000:User:{home}:/bin/sh  "\n')
        for value in (None, ""):
            result = self.run_tarnwick("--help", env=self.env(HOME=value,
                                                              PATH=fake + ":/usr/bin:/bin"))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(os.path.isdir(os.path.join(home, ".local/share/tarnwick/tarnwick_db")))

    def test_failing_getent_ends_the_run(self):
        fake = self.fake_bin(getent="exit 2\n")
        result = self.run_tarnwick("version", env=self.env(HOME=None, PATH=fake + ":/usr/bin:/bin"))
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, b"exit status 2\n", b""))

    def test_shell_fallback_with_blank_output(self):
        # Only a fake sh on PATH: getent is not found, so the shell is asked.
        fake = self.fake_bin(sh="echo '   '\n")
        result = self.run_tarnwick("version", env=self.env(HOME=None, PATH=fake))
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, b"blank output when reading home directory\n", b""))

    def test_short_getent_line_falls_through_to_the_shell(self):
        home = os.path.join(self.tmp, "from-sh")
        fake = self.fake_bin(getent="echo 'user:x:1000'\n", sh=f"echo '{home}'\n")
        result = self.run_tarnwick("--help", env=self.env(HOME=None, PATH=fake))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isdir(os.path.join(home, ".local/share/tarnwick/tarnwick_db")))


class ConcurrentRunsTest(Case):
    def test_twenty_simultaneous_runs(self):
        self.bootstrap()
        lock_line = re.compile(
            rb'^TS FATA cannot acquire directory lock on "[^"]+": another process is using '
            rb"this database: resource temporarily unavailable\n$")
        for _ in range(3):
            procs = [subprocess.Popen([BIN, "version"], env=self.env(), cwd=self.tmp,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                     for _ in range(20)]
            outcomes = [(p.communicate(), p.returncode) for p in procs]
            outcomes = [(status, out, err) for (out, err), status in outcomes]
            ok = [o for o in outcomes if o[0] == 0]
            self.assertGreaterEqual(len(ok), 1)
            for status, out, err in outcomes:
                if status == 0:
                    self.assertTrue(out.startswith(b"Version: "), out)
                    self.assertEqual(mask(err), b"TS INFO PersistentPreRun\n")
                else:
                    self.assertEqual((status, out), (1, b""))
                    self.assertRegex(mask(err), lock_line)
        # The store is intact: a later run opens it normally.
        after = self.run_tarnwick("version")
        self.assertEqual(after.returncode, 0, after.stderr)


if __name__ == "__main__":
    unittest.main()
