"""Hostile surroundings that must never hurt a run: what the working directory,
the repository, the environment or a racing run put in the program's way ends
in the right result or a clear error, never in running foreign code, a hang, a
corrupt script or a misleading message."""

import os
import socket
import subprocess
import unittest

from harness import Case, mask
from tag_fixtures import START, TagCase
from test_config import DEFAULT_CONFIG

BUMP = b"TS INFO bump called\n"
PRE_RUN = b"TS INFO PersistentPreRun\n"
# A run that waits on something it should have passed over fails its test here
# instead of hanging the suite.
TIME_LIMIT = 20
GIT_NOT_FOUND = (b'TS ERROR error creating tag '
                 b'error="exec: \\"git\\": executable file not found in $PATH"\n')


class PathSearchNeverHurts(TagCase):
    """A `git` program in the working directory (repository content) never runs,
    whatever the search path says; the absolute entries are still searched."""

    def plant_git(self, directory, marker):
        """An executable `git` in `directory` that leaves `marker` if it runs."""
        os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, "git")
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\necho ran > '{marker}'\necho Mallory\n")
        os.chmod(path, 0o755)

    def test_git_in_the_working_directory_never_runs(self):
        real_path = os.environ.get("PATH", "/usr/bin:/bin")
        rows = [
            # PATH (None: unset), run from, the tag made (None: the not-found error)
            (None, ".", None),
            ("", ".", None),
            (":", ".", None),
            (".", ".", None),
            ("sub", ".", None),
            ("./sub:..", "sub", None),
            (".:" + real_path, ".", "v1.2.4"),
            (":sub:" + real_path, ".", "v1.2.4"),
        ]
        for index, (path, where, made) in enumerate(rows):
            with self.subTest(PATH=path, cwd=where):
                repo = self.make_repo(f"r{index}", tags=["v1.2.3"])
                markers = [os.path.join(self.tmp, f"ran{index}-{d}") for d in ("top", "sub")]
                self.plant_git(repo, markers[0])
                self.plant_git(os.path.join(repo, "sub"), markers[1])
                result = self.run_tarnwick("tag", "bump", "--patch", cwd=os.path.join(repo, where),
                                           env=self.env(PATH=path), timeout=TIME_LIMIT)
                err = mask(result.stderr)
                if made is None:
                    self.assertEqual(result.returncode, 1, err)
                    self.assertEqual(err, START + BUMP + GIT_NOT_FOUND)
                    self.assertEqual(self.tags(repo), ["v1.2.3"])
                else:
                    self.assertEqual(result.returncode, 0, err)
                    self.assertEqual(err, START + BUMP + self.made(repo, made, made[1:]))
                    self.assertEqual(self.tags(repo), ["v1.2.3", made])
                self.assertEqual(result.stdout, b"")
                for marker in markers:
                    self.assertFalse(os.path.exists(marker), marker)


class DiscoveryNeverHurts(TagCase):
    """A `.git` entry, or a file inside the repository, that is no regular file
    or directory is never opened in a way that waits; a huge `.git` file is
    refused after a bounded read."""

    def test_entries_of_other_types(self):
        def fifo(path):
            os.mkfifo(path)

        def unix_socket(path):
            s = socket.socket(socket.AF_UNIX)
            s.bind(path)
            s.close()

        def huge_gitdir_file(path):
            with open(path, "w") as f:
                f.write("gitdir: ../.git\n" + "#" * 70000)

        def gitdir_to_fifo(path):
            os.mkfifo(path + "-fifo")
            with open(path, "w") as f:
                f.write("gitdir: .git-fifo\n")

        rows = [
            # what, the entry made, how, the last line (None: the patch tag is made)
            ("fifo .git", "a/.git", fifo, None),
            ("socket .git", "a/.git", unix_socket, None),
            ("huge .git file", "a/.git", huge_gitdir_file,
             b'error="read {repo}/a/.git: file too large (more than 65536 bytes)"'),
            ("gitdir naming a fifo", "a/.git", gitdir_to_fifo,
             b'error="repository does not exist"'),
            ("fifo tag reference", ".git/refs/tags/v9", fifo,
             b'error="read {repo}/.git/refs/tags/v9: not a regular file"'),
            ("fifo packed-refs", ".git/packed-refs", fifo,
             b'error="read {repo}/.git/packed-refs: not a regular file"'),
        ]
        for index, (what, entry, make, last) in enumerate(rows):
            with self.subTest(what):
                repo = self.make_repo(f"r{index}", tags=["v1.2.3"])
                cwd = os.path.join(repo, "a", "b")
                os.makedirs(cwd)
                target = os.path.join(repo, entry)
                make(target)
                result = self.run_tarnwick("tag", "bump", "--patch", cwd=cwd, timeout=TIME_LIMIT)
                err = mask(result.stderr)
                # git itself is asked about the repository only once the entry is gone.
                os.remove(target)
                if last is None:
                    self.assertEqual(result.returncode, 0, err)
                    self.assertEqual(err, START + BUMP + self.made(repo, "v1.2.4", "1.2.4"))
                    self.assertEqual(self.tags(repo), ["v1.2.3", "v1.2.4"])
                else:
                    self.assertEqual(result.returncode, 1, err)
                    self.assertEqual(err, START + BUMP + b"TS ERROR error bumping patch tag " +
                                     last.replace(b"{repo}", repo.encode()) + b"\n")
                    self.assertEqual(self.tags(repo), ["v1.2.3"])
                self.assertEqual(result.stdout, b"")


class TagLockNeverHurts(TagCase):
    """A lock file of the new tag means another run is creating it right now:
    the tag already exists, the lock stays, nothing is replaced."""

    def test_existing_lock_reads_as_an_existing_tag(self):
        rows = [
            # bump arguments, the tag that would be made
            (("--prerelease", "rc.1"), "v1.2.3-rc.1"),
            (("--patch",), "v1.2.4"),
        ]
        for index, (args, name) in enumerate(rows):
            with self.subTest(args=args):
                repo = self.make_repo(f"r{index}", tags=["v1.2.3"])
                lock = os.path.join(self.git_dir(repo), "refs", "tags", name + ".lock")
                with open(lock, "w") as f:
                    f.write("another run\n")
                status, err, out = self.bump(*args, cwd=repo)
                self.assertEqual(status, 1, err)
                self.assertEqual(err, START + BUMP + b"TS INFO creating tag tag=" +
                                 name[1:].encode() + b"\n" +
                                 b'TS ERROR error creating tag error="tag already exists"\n')
                self.assertEqual(out, b"")
                with open(lock) as f:
                    self.assertEqual(f.read(), "another run\n")
                self.assertFalse(os.path.exists(lock[:-len(".lock")]))
                self.assertEqual(self.tags(repo), ["v1.2.3"])


class CompletionNeverHurts(Case):
    """`completion <shell>` on a very first run: standard output is the script
    alone, byte for byte the script of a later run; the bootstrap's lines go to
    standard error and the configuration file is still created."""

    HEADS = {
        "bash": b"# bash completion for tarnwick ",
        "zsh": b"#compdef tarnwick\n",
        "fish": b"# fish completion for tarnwick\n",
        "powershell": b"# powershell completion for tarnwick\n",
    }

    def test_first_run_script_is_the_script(self):
        for shell, head in self.HEADS.items():
            with self.subTest(shell=shell):
                home = os.path.join(self.tmp, "home-" + shell)
                os.makedirs(home)
                env = self.env(HOME=home)
                config_dir = os.path.join(home, ".local", "share", "tarnwick")
                first = self.run_tarnwick("completion", shell, env=env)
                second = self.run_tarnwick("completion", shell, env=env)
                self.assertEqual(first.returncode, 0, first.stderr)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertEqual(first.stdout, second.stdout)
                self.assertTrue(first.stdout.startswith(head), first.stdout[:80])
                self.assertEqual(mask(first.stderr), (
                    f'Can\'t read config: Config File "config" Not Found in "[{config_dir}]"\n'
                    "Creating default config file...\n"
                    f"Default config file created at {config_dir}/config.yaml\n").encode() +
                                 PRE_RUN)
                self.assertEqual(mask(second.stderr), PRE_RUN)
                with open(os.path.join(config_dir, "config.yaml"), "rb") as f:
                    self.assertEqual(f.read(), DEFAULT_CONFIG)

    def test_first_run_bash_script_loads(self):
        first = self.run_tarnwick("completion", "bash")
        self.assertEqual(first.returncode, 0, first.stderr)
        loaded = subprocess.run(["bash", "-c", 'eval "$(cat)" && complete -p tarnwick'],
                                input=first.stdout, capture_output=True, timeout=TIME_LIMIT)
        self.assertEqual(loaded.stderr, b"")
        self.assertEqual(loaded.returncode, 0)
        self.assertEqual(loaded.stdout, b"complete -F __tarnwick_complete tarnwick\n")


if __name__ == "__main__":
    unittest.main()
