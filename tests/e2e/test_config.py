"""The configuration bootstrap: the default config.yaml on a first run, the
search for a configuration file, and the runs that a bad file ends."""

import os
import stat
import unittest

from deploy_fixtures import NOBODY
from harness import Case, mask

DEFAULT_CONFIG = (b"azure:\n"
                  b"    subscription: \"\"\n"
                  b"    migrate:\n"
                  b"        source: \"\"\n"
                  b"        destination: \"\"\n"
                  b"    export:\n"
                  b"        name: \"\"\n"
                  b"        output: secrets.json\n")


class ConfigCase(Case):
    def config_path(self, name="config.yaml"):
        return os.path.join(self.config_dir, name)

    def put(self, name, data):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(self.config_path(name), "wb") as f:
            f.write(data)

    def first_run_lines(self, config_dir):
        return [
            f'Can\'t read config: Config File "config" Not Found in "[{config_dir}]"',
            "Creating default config file...",
            f"Default config file created at {config_dir}/config.yaml",
        ]

    def version_output(self, result):
        """The bootstrap's lines: stdout without the three lines of `version`."""
        lines = result.stdout.decode().split("\n")
        self.assertEqual(lines[-1], "")
        self.assertTrue(lines[-4].startswith("Version: "), result.stdout)
        return lines[:-4]


class BootstrapTest(ConfigCase):
    def test_first_run_creates_the_default_file_and_the_second_is_silent(self):
        self.assertEqual(DEFAULT_CONFIG.__len__(), 142)
        result = self.run_tarnwick("version")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.version_output(result), self.first_run_lines(self.config_dir))
        self.assertEqual(mask(result.stderr), b"TS INFO PersistentPreRun\n")
        with open(self.config_path(), "rb") as f:
            self.assertEqual(f.read(), DEFAULT_CONFIG)
        self.assertEqual(stat.S_IMODE(os.stat(self.config_path()).st_mode), 0o644)

        again = self.run_tarnwick("version")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(self.version_output(again), [])

    def test_help_command_on_a_first_run_bootstraps_before_its_text(self):
        result = self.run_tarnwick("help")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().split("\n")
        self.assertEqual(lines[:3], self.first_run_lines(self.config_dir))
        self.assertEqual(lines[3], "this cli is a helper for actions on the velmora platform")
        self.assertEqual(mask(result.stderr), b"TS INFO PersistentPreRun\n")
        with open(self.config_path(), "rb") as f:
            self.assertEqual(f.read(), DEFAULT_CONFIG)

    def test_home_with_a_trailing_slash(self):
        result = self.run_tarnwick("version", env=self.env(HOME=self.home + "/"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.version_output(result), self.first_run_lines(self.config_dir))

    def test_relative_home_is_taken_against_the_working_directory(self):
        result = self.run_tarnwick("version", cwd=self.tmp, env=self.env(HOME="home"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.version_output(result), [
            f'Can\'t read config: Config File "config" Not Found in "[{self.config_dir}]"',
            "Creating default config file...",
            "Default config file created at home/.local/share/tarnwick/config.yaml",
        ])
        with open(self.config_path(), "rb") as f:
            self.assertEqual(f.read(), DEFAULT_CONFIG)

    def test_help_runs_no_bootstrap(self):
        for args in [(), ("--help",), ("-h",), ("version", "--help"), ("tag",), ("tag", "x")]:
            with self.subTest(args=args):
                result = self.run_tarnwick(*args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn(b"config", result.stdout)
                self.assertFalse(os.path.exists(self.config_path()))

    def test_the_first_candidate_in_order_is_used(self):
        bad = b"key: [unclosed\n"
        cases = [
            # (files present, ends with an error)
            ({"config.json": b"azure: {}\n"}, False),
            ({"config.json": b"azure: {}\n", "config.yaml": bad}, False),
            ({"config.toml": bad, "config.yaml": b"azure: {}\n"}, True),
            ({"config.yaml": b"a: 1\n", "config.yml": bad}, False),
            ({"config.ini": b"", "config": bad}, False),
            ({"config": b"a: 1\n"}, False),
            ({"config.json": None, "config.hcl": b"a: 1\n"}, False),  # None: a directory
            ({"config.yaml": b""}, False),
            ({"config.yaml": b"~\n"}, False),
            ({"config.yaml": b"# nothing but a comment\n"}, False),
        ]
        for files, fails in cases:
            with self.subTest(files=files):
                self.setUp()
                os.makedirs(self.config_dir)
                for name, data in files.items():
                    if data is None:
                        os.makedirs(self.config_path(name))
                    else:
                        self.put(name, data)
                result = self.run_tarnwick("version")
                self.assertEqual(result.returncode, 1 if fails else 0, result.stdout)
                if not fails:
                    self.assertEqual(self.version_output(result), [])
                names = sorted(os.listdir(self.config_dir))
                self.assertEqual(names, sorted(list(files) + ["tarnwick_db"]))

    def test_undecodable_config_ends_every_runnable_command(self):
        cases = [
            (b"azure:\n  name: a\n bad\n",
             "While parsing config: yaml: line 3: did not find expected key"),
            (b"- a\n- b\n", "While parsing config: yaml: line 1: cannot decode a sequence "
             "into a mapping"),
            (b"just text\n", "While parsing config: yaml: line 1: cannot decode a scalar "
             "into a mapping"),
        ]
        for data, message in cases:
            with self.subTest(data=data):
                self.put("config.yaml", data)
                for args in [("version",), ("help",), ("tag", "bump"), ("update",)]:
                    result = self.run_tarnwick(*args)
                    self.assertEqual((result.returncode, result.stdout, mask(result.stderr)),
                                     (1, f"Error reading config file: {message}\n".encode(),
                                      b""))
                with open(self.config_path(), "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_directory_named_config_yaml(self):
        os.makedirs(self.config_path())
        result = self.run_tarnwick("version")
        self.assertEqual(result.returncode, 1)
        path = self.config_path()
        self.assertEqual(result.stdout.decode().split("\n"), self.first_run_lines(
            self.config_dir)[:2] + [
                f"Error writing default config file: open {path}: is a directory", ""])
        self.assertEqual(os.listdir(path), [])

    def test_config_yaml_that_is_a_symbolic_link(self):
        # The default file is made only at its own name; a link there is never
        # followed to create one, while a link to a file is read as the file.
        cases = [
            # (link, its target relative to the folder "elsewhere", the target's content)
            ("dangling", "config.yaml", None),
            ("to a directory", ".", None),
            ("to a regular file", "config.yaml", b"azure: {}\n"),
        ]
        for name, relative, content in cases:
            with self.subTest(name):
                self.setUp()
                elsewhere = os.path.join(self.tmp, "elsewhere")
                target = os.path.join(elsewhere, "config.yaml")
                link_to = os.path.normpath(os.path.join(elsewhere, relative))
                os.makedirs(elsewhere)
                os.makedirs(self.config_dir)
                os.symlink(link_to, self.config_path())
                if content is not None:
                    with open(target, "wb") as f:
                        f.write(content)
                result = self.run_tarnwick("version")
                self.assertEqual(os.readlink(self.config_path()), link_to)
                if content is not None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                    self.assertEqual(self.version_output(result), [])
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), content)
                    continue
                self.assertEqual((result.returncode, mask(result.stderr)), (1, b""))
                self.assertEqual(result.stdout.decode().split("\n"), self.first_run_lines(
                    self.config_dir)[:2] + [
                        f"Error writing default config file: open {self.config_path()}: "
                        "file exists", ""])
                self.assertEqual(os.listdir(elsewhere), [])

    def test_config_file_that_is_no_regular_file_or_too_large(self):
        limit = 4 << 20
        cases = [
            ("named pipe", os.mkfifo, "not a regular file"),
            ("link to a character device", lambda p: os.symlink("/dev/zero", p),
             "not a regular file"),
            ("one byte too large", lambda p: self.put("config.yaml", b"#" * (limit + 1)),
             f"file too large (more than {limit} bytes)"),
        ]
        for name, make, reason in cases:
            with self.subTest(name):
                self.setUp()
                os.makedirs(self.config_dir)
                make(self.config_path())
                result = self.run_tarnwick("version", timeout=20)
                message = f"Error reading config file: read {self.config_path()}: {reason}\n"
                self.assertEqual((result.returncode, result.stdout, mask(result.stderr)),
                                 (1, message.encode(), b""))
        # A file at the limit is read.
        self.setUp()
        self.put("config.yaml", b"#" * limit)
        result = self.run_tarnwick("version")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.version_output(result), [])

    def test_unreadable_config_file(self):
        os.chmod(self.home, 0o777)
        self.assertEqual(self.run_tarnwick("version", user="nobody").returncode, 0)
        os.chmod(self.config_path(), 0o000)
        result = self.run_tarnwick("version", user="nobody")
        self.assertEqual(
            (result.returncode, result.stdout),
            (1, f"Error reading config file: open {self.config_path()}: permission denied\n"
             .encode()))
        self.assertEqual(os.stat(self.config_path()).st_uid, NOBODY.pw_uid)

    def test_config_directory_that_cannot_hold_the_file(self):
        # The data directory exists (the store made it) but nobody may not write it.
        os.makedirs(os.path.join(self.config_dir, "tarnwick_db"))
        os.chmod(self.home, 0o777)
        for dirpath, _, _ in os.walk(self.home):
            os.chown(dirpath, NOBODY.pw_uid, NOBODY.pw_gid)
        os.chown(self.config_dir, 0, 0)
        os.chmod(self.config_dir, 0o755)
        os.chmod(os.path.join(self.config_dir, "tarnwick_db"), 0o777)
        result = self.run_tarnwick("version", user="nobody")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout.decode().split("\n"), self.first_run_lines(
            self.config_dir)[:2] + [
                "Error writing default config file: open "
                f"{self.config_path()}: permission denied", ""])


if __name__ == "__main__":
    unittest.main()
