"""Odd and hostile input that must never hurt: whatever the working directory,
the repository, the environment, a racing run or a release archive put in the
program's way ends in the right result or a clear error, never in running
foreign code, a hang, a corrupt script, a misleading message or a program that
no longer runs."""

import dataclasses
import os
import socket
import stat
import subprocess
import unittest

import harness
from deploy_fixtures import REWRITE_BIN, DeployCase
from harness import Case, mask
from tag_fixtures import START, TagCase
from test_config import DEFAULT_CONFIG
from fault_fixtures import can_mount
from update_fixtures import (WORK_DIR, Endless, UpdateCase, asset_name, tar_entries_gz,
                             tar_entry)

# --- update -------------------------------------------------------------------

VERSION = "9.9.9"
OLD = "old"  # the installed program's bytes as they were before the run
NEW_PROGRAM = b"\x7fELF the released program\n" * 64
TOP = f"tarnwick_{VERSION}_linux_amd64"
PROGRAM = tar_entry(f"{TOP}/tarnwick", NEW_PROGRAM)
README = tar_entry(f"{TOP}/README.md", b"read me\n")
SUCCESS = "🎉 Update successful! Restart tarnwick to use the new version.\n"
NOT_FOUND = "❌ No binary found in archive\n"
SYMLINK, FIFO, HARDLINK = "symbolic link", "FIFO", "hard link"


def named_program(typeflag, linkname=""):
    """A member named like the program, of the given tar type, without data."""
    return tar_entry(f"{TOP}/tarnwick", typeflag=typeflag, linkname=linkname)


@dataclasses.dataclass
class UpdateRun:
    name: str
    archive: list            # tar_entry() members of the release archive
    status: int
    last_line: str           # "{bin}" stands for the program's directory
    installed: object        # the program's bytes afterwards, or OLD
    mode: int                # the program's permission bits afterwards
    umask: int = 0o022
    # A side file .tw.new left over from an earlier run: a regular file's mode,
    # or SYMLINK, FIFO or HARDLINK (a second name of someone else's file).
    left_over_new: object = None
    user: str = None           # run as this user instead of root
    leaves: tuple = ("tw",)    # the program's directory afterwards


UPDATE_RUNS = [
    UpdateRun("regular member", [README, PROGRAM], 0, SUCCESS, NEW_PROGRAM, 0o755),
    # Only a regular file can be the program; other members named like it are
    # passed over as if their names did not match.
    UpdateRun("symbolic link", [README, named_program(b"2", "/bin/sh")],
              1, NOT_FOUND, OLD, 0o755),
    UpdateRun("hard link to the program's bytes",
              [tar_entry(f"{TOP}/bin/tw", NEW_PROGRAM), named_program(b"1", f"{TOP}/bin/tw")],
              1, NOT_FOUND, OLD, 0o755),
    UpdateRun("FIFO", [README, named_program(b"6")], 1, NOT_FOUND, OLD, 0o755),
    UpdateRun("character device", [README, named_program(b"3")], 1, NOT_FOUND, OLD, 0o755),
    UpdateRun("block device", [README, named_program(b"4")], 1, NOT_FOUND, OLD, 0o755),
    UpdateRun("directory without a slash", [README, named_program(b"5")],
              1, NOT_FOUND, OLD, 0o755),
    UpdateRun("symbolic link, then the program",
              [named_program(b"2", "/bin/sh"), tar_entry(f"{TOP}/bin/tarnwick", NEW_PROGRAM)],
              0, SUCCESS, NEW_PROGRAM, 0o755),
    # The installed program has mode 0755 less the umask, whatever mode a side
    # file left over from an earlier run had.
    UpdateRun("umask 027", [PROGRAM], 0, SUCCESS, NEW_PROGRAM, 0o750, umask=0o027),
    UpdateRun("left-over 0644 side file, umask 027", [PROGRAM], 0, SUCCESS, NEW_PROGRAM, 0o750,
              umask=0o027, left_over_new=0o644),
    UpdateRun("left-over 0600 side file", [PROGRAM], 0, SUCCESS, NEW_PROGRAM, 0o755,
              left_over_new=0o600),
    UpdateRun("left-over 04777 side file", [PROGRAM], 0, SUCCESS, NEW_PROGRAM, 0o755,
              left_over_new=0o4777),
    # A left-over side file that is not a regular file is neither followed nor
    # waited on.
    UpdateRun("left-over side file is a symbolic link", [PROGRAM], 1,
              "❌ failed to apply update: open {bin}/.tw.new: not a regular file\n",
              OLD, 0o755, left_over_new=SYMLINK, leaves=(".tw.new", "tw")),
    UpdateRun("left-over side file is a FIFO", [PROGRAM], 1,
              "❌ failed to apply update: open {bin}/.tw.new: not a regular file\n",
              OLD, 0o755, left_over_new=FIFO, leaves=(".tw.new", "tw")),
    # A left-over hard link is taken away, not written through: the file it
    # shares its bytes with stays as it was.
    UpdateRun("left-over side file is a hard link", [PROGRAM], 0, SUCCESS, NEW_PROGRAM, 0o755,
              left_over_new=HARDLINK),
    # System reasons read in lower case, as in every other command.
    UpdateRun("program directory not writable", [PROGRAM], 1,
              "❌ failed to apply update: open {bin}/.tw.new: permission denied\n",
              OLD, 0o755, user="nobody"),
    # No umask installs a program that its owner cannot start: the owner keeps
    # reading and running it, and the mask decides the rest.
    UpdateRun("umask 0777", [PROGRAM], 0, SUCCESS, NEW_PROGRAM, 0o500, umask=0o777),
    UpdateRun("umask 0177", [PROGRAM], 0, SUCCESS, NEW_PROGRAM, 0o700, umask=0o177),
    UpdateRun("umask 0477, left-over 0644 side file", [PROGRAM], 0, SUCCESS, NEW_PROGRAM, 0o700,
              umask=0o477, left_over_new=0o644),
    # For anyone but root the mask makes the work directory one that its owner
    # cannot write to: the download stops there, and the directory still goes.
    UpdateRun("umask 0777, not root", [PROGRAM], 1,
              "❌ Error creating temp file: open {tmp}/tarnwick-update-N/"
              "tarnwick_9.9.9_linux_amd64.tar.gz: permission denied\n",
              OLD, 0o755, umask=0o777, user="nobody"),
]


class UpdateNeverHurts(UpdateCase):
    """`tarnwick update` of a program installed as "tw", one fresh directory per
    run: the archive's members, a left-over side file, the umask and the user
    vary; the program's bytes and mode, the exit status, the last console line
    and what the program's directory holds afterwards are checked, and a file
    that a left-over symbolic link names is never written."""

    def test_runs(self):
        for index, run in enumerate(UPDATE_RUNS):
            with self.subTest(run.name):
                self.check(run, os.path.join(self.tmp, f"run-{index}"))

    @unittest.skipUnless(os.geteuid() == 0 and can_mount(), "needs root to mount a small tmpfs")
    def test_body_that_never_ends(self):
        self.use_small_tmpdir(4 << 20)
        self.service.latest_tag("v" + VERSION)
        self.service.download(VERSION, asset_name(VERSION), Endless())
        old = self.read(self.program)
        result = self.update()
        self.assertFailure(result, self.lines_until_download(VERSION) +
                           f"❌ Error writing update: write {self.tmpdir}/tarnwick-update-N/"
                           f"{asset_name(VERSION)}: no space left on device\n")
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertEqual(self.read(self.program), old)

    def check(self, run, directory):
        bin_dir = os.path.join(directory, "bin")
        os.makedirs(bin_dir, mode=0o755)
        program = self.install("tw", bin_dir)
        old = self.read(program)
        side = os.path.join(bin_dir, ".tw.new")
        elsewhere = os.path.join(directory, "elsewhere")
        with open(elsewhere, "wb") as f:
            f.write(b"someone else's file\n")
        if run.left_over_new == SYMLINK:
            os.symlink(elsewhere, side)
        elif run.left_over_new == FIFO:
            os.mkfifo(side)
        elif run.left_over_new == HARDLINK:
            os.link(elsewhere, side)
        elif run.left_over_new is not None:
            with open(side, "wb") as f:
                f.write(b"half-written program from an earlier run\n" * 5000)
            os.chmod(side, run.left_over_new)
        if run.user is not None:
            self.give_home_to(run.user)
        self.service.release(VERSION, tar_entries_gz(run.archive))

        result = self.update(program=program, user=run.user, umask=run.umask)

        self.assertEqual(harness.mask(result.stderr), b"TS INFO PersistentPreRun\n")
        self.assertEqual(result.returncode, run.status, result.stdout.decode())
        last_line = WORK_DIR.sub("tarnwick-update-N", result.stdout.decode().splitlines(True)[-1])
        self.assertEqual(last_line, run.last_line.format(bin=bin_dir, tmp=self.tmpdir))
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertEqual(self.read(program), old if run.installed is OLD else run.installed)
        self.assertEqual(oct(stat.S_IMODE(os.stat(program).st_mode)), oct(run.mode))
        self.assertEqual(sorted(os.listdir(bin_dir)), list(run.leaves))
        self.assertEqual(self.read(elsewhere), b"someone else's file\n")


# --- tag bump, completion ---------------------------------------------------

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
    """A lock file of the new tag that stays (another run creating it, or one
    left behind) is named in the error: the lock stays, nothing is replaced."""

    def test_lock_that_stays_is_named(self):
        rows = [
            # bump arguments, the tag that would be made
            (("--prerelease", "rc.1"), "v1.2.3-rc.1"),
            (("--patch",), "v1.2.4"),
        ]
        for index, (args, name) in enumerate(rows):
            with self.subTest(args=args):
                repo = self.make_repo(f"r{index}", tags=["v1.2.3"])
                # Not waited for: git's setting for how long a lock is waited for.
                self.git("config", "core.filesRefLockTimeout", "0", cwd=repo)
                lock = os.path.join(self.git_dir(repo), "refs", "tags", name + ".lock")
                with open(lock, "w") as f:
                    f.write("another run\n")
                status, err, out = self.bump(*args, cwd=repo)
                self.assertEqual(status, 1, err)
                self.assertEqual(err, START + BUMP + b"TS INFO creating tag tag=" +
                                 name[1:].encode() + b"\n" +
                                 b'TS ERROR error creating tag error="' + lock.encode() +
                                 b' exists: another run is creating this tag, or remove it"\n')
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


# --- store and data directory -------------------------------------------------


class StoreNeverHurts(Case):
    """Whatever stands in place of the store's lock file is replaced, never
    followed, written through or waited on, for every command, help included; a
    directory there, or a store or data directory that is no directory, is a
    clear error that creates nothing elsewhere."""

    def make_socket(self, path):
        s = socket.socket(socket.AF_UNIX)
        s.bind(path)
        s.close()

    def test_lock_file_in_the_way(self):
        rows = [
            # what, how the entry is made from (path, outside file)
            ("left-over lock file", lambda p, o: open(p, "w").write("99999\n")),
            ("link to a file outside", lambda p, o: os.symlink(o, p)),
            ("dangling link", lambda p, o: os.symlink(o + "-made", p)),
            ("named pipe", lambda p, o: os.mkfifo(p)),
            ("socket", lambda p, o: self.make_socket(p)),
            ("link to /dev/full", lambda p, o: os.symlink("/dev/full", p)),
        ]
        store = os.path.join(self.config_dir, "tarnwick_db")
        lock = os.path.join(store, "LOCK")
        outside = os.path.join(self.tmp, "outside")
        self.bootstrap()
        for what, make in rows:
            for args, stdout_head, stderr in [
                    (("--help",), b"this cli is a helper", b""),
                    (("version",), b"Version: ", PRE_RUN)]:
                with self.subTest(what=what, args=args):
                    if os.path.lexists(lock):  # left by a failed row
                        os.remove(lock)
                    with open(outside, "w") as f:
                        f.write("keep\n")
                    make(lock, outside)
                    result = self.run_tarnwick(*args, timeout=TIME_LIMIT)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(result.stdout.startswith(stdout_head), result.stdout[:80])
                    self.assertEqual(mask(result.stderr), stderr)
                    with open(outside) as f:
                        self.assertEqual(f.read(), "keep\n")
                    self.assertFalse(os.path.lexists(outside + "-made"))
                    # A normal end removes the lock file it made.
                    self.assertFalse(os.path.lexists(lock))

    def test_entries_that_are_no_directory(self):
        there = os.path.join(self.tmp, "there")
        rows = [
            # what, the entry (below the data directory), how it is made, the fatal
            # message with {data} for the data directory
            ("directory as lock file", "tarnwick_db/LOCK", os.makedirs,
             'cannot write lock file "{data}/tarnwick_db/LOCK": is a directory'),
            ("dangling store directory", "tarnwick_db", lambda p: os.symlink(there, p),
             'cannot create store directory "{data}/tarnwick_db": mkdir {data}/tarnwick_db: '
             "file exists"),
            ("named pipe as store directory", "tarnwick_db", os.mkfifo,
             'cannot create store directory "{data}/tarnwick_db": mkdir {data}/tarnwick_db: '
             "not a directory"),
            ("dangling data directory", "", lambda p: os.symlink(there, p),
             'cannot create store directory "{data}/tarnwick_db": mkdir {data}: file exists'),
            ("named pipe as data directory", "", os.mkfifo,
             'cannot create store directory "{data}/tarnwick_db": mkdir {data}: '
             "not a directory"),
        ]
        for index, (what, entry, make, message) in enumerate(rows):
            with self.subTest(what):
                home = os.path.join(self.tmp, f"home{index}")
                data = os.path.join(home, ".local", "share", "tarnwick")
                path = os.path.join(data, entry) if entry else data
                os.makedirs(os.path.dirname(path))
                make(path)
                for args in [("--help",), ("version",)]:
                    result = self.run_tarnwick(*args, env=self.env(HOME=home),
                                               timeout=TIME_LIMIT)
                    self.assertEqual(
                        (result.returncode, result.stdout, mask(result.stderr)),
                        (1, b"", f"TS FATA {message.format(data=data)}\n".encode()), args)
                self.assertFalse(os.path.lexists(there))


# --- deploy file --------------------------------------------------------------

DEPLOY = ".velmora/api/deploy.yaml"
TAG_A = "image:\n  tag: a\n"
MIB = 1 << 20
MISSING = "missing"  # in DeployRun.after: no such entry
DEEP = 9999  # collections below the root mapping: 10,000 levels in all


@dataclasses.dataclass
class Link:
    target: str


def parse_error(line, problem):
    return ('TS ERROR Failed to parse deploy file error="error parsing deploy file: '
            f'yaml: line {line}: {problem}"\n')


TOO_DEEP = "collections nested more than 10000 levels deep"
NOT_FOUND_API = "TS ERROR deploy.yaml not found in specified parent folder parent_folder=api\n"
SUCCESS_API = ("TS INFO Successfully updated deploy.yaml path={p}/" + DEPLOY
               + " parent_folder=api new_tag=1.4.3\n")


@dataclasses.dataclass
class DeployRun:
    name: str
    # Below the project: a path's text (str or bytes), a Link, FIFO, or
    # "dir/" for an empty folder.
    files: dict
    status: int
    last_line: str      # "{p}" stands for the project directory
    # Entries whose content changes (text, Link or MISSING); the others of
    # `files` must be as they were.
    after: dict = dataclasses.field(default_factory=dict)


LINKED_RELEASE = {
    "cfg/releases/shared/deploy.yaml": TAG_A,
    "cfg/shared/": None,
    "cfg/current": Link("releases/7"),
    "cfg/releases/7/deploy.yaml": Link("../shared/deploy.yaml"),
    DEPLOY: Link("../../cfg/current/deploy.yaml"),
}

DEPLOY_RUNS = [
    # ".." in a link's text leads up from where the link really is: from
    # cfg/releases/7, reached through cfg/current, not from cfg/current.
    DeployRun("link chain through a linked directory", LINKED_RELEASE, 0,
              SUCCESS_API,
              {"cfg/releases/shared/deploy.yaml": "image:\n    tag: 1.4.3\n",
               "cfg/shared/deploy.yaml": MISSING}),
    # A dangling link and a loop have no file behind them: the folder does not
    # count as holding a deploy.yaml.
    DeployRun("dangling link", {DEPLOY: Link("gone.yaml")}, 1, NOT_FOUND_API),
    DeployRun("link loop", {DEPLOY: Link("deploy.yaml")}, 1, NOT_FOUND_API),
    DeployRun("link to a directory", {"cfg/": None, DEPLOY: Link("../../cfg")}, 1,
              'TS ERROR Failed to parse deploy file error="error reading deploy file: '
              f'read {{p}}/{DEPLOY}: is a directory"\n'),
    # Neither waits for a writer nor reads without end.
    DeployRun("named pipe", {DEPLOY: FIFO}, 1,
              'TS ERROR Failed to parse deploy file error="error reading deploy file: '
              f'read {{p}}/{DEPLOY}: not a regular file"\n'),
    DeployRun("link to a device", {DEPLOY: Link("/dev/zero")}, 1,
              'TS ERROR Failed to parse deploy file error="error reading deploy file: '
              f'read {{p}}/{DEPLOY}: not a regular file"\n'),
    DeployRun("4 MiB", {DEPLOY: TAG_A + "#" * (4 * MIB - len(TAG_A) - 1) + "\n"}, 0,
              SUCCESS_API,
              {DEPLOY: "image:\n    tag: 1.4.3\n" + "#" * (4 * MIB - len(TAG_A) - 1) + "\n"}),
    DeployRun("a byte over 4 MiB", {DEPLOY: TAG_A + "#" * (4 * MIB - len(TAG_A)) + "\n"}, 1,
              'TS ERROR Failed to parse deploy file error="error reading deploy file: '
              f'read {{p}}/{DEPLOY}: file too large (more than 4194304 bytes)"\n'),
    DeployRun("flow sequences 10,000 levels deep", {DEPLOY: TAG_A + "x: " + "[" * DEEP + "]" * DEEP},
              0,
              SUCCESS_API,
              {DEPLOY: "image:\n    tag: 1.4.3\nx: " + "[" * DEEP + "]" * DEEP + "\n"}),
    DeployRun("block sequences 10,000 levels deep", {DEPLOY: TAG_A + "x:\n" + "- " * DEEP + "a\n"},
              0,
              SUCCESS_API,
              {DEPLOY: "image:\n    tag: 1.4.3\nx:\n    " + "- " * DEEP + "a\n"}),
    DeployRun("flow sequences 100,000 levels deep",
              {DEPLOY: TAG_A + "x: " + "[" * 100000 + "]" * 100000 + "\n"}, 1,
              parse_error(3, TOO_DEEP)),
    DeployRun("block sequences 20,000 levels deep",
              {DEPLOY: TAG_A + "x:\n" + "- " * 20000 + "a\n"}, 1, parse_error(4, TOO_DEEP)),
    DeployRun("block mappings 10,001 levels deep",
              {DEPLOY: TAG_A + "x:\n  " + "? " * DEEP + "a: b\n"}, 1, parse_error(4, TOO_DEEP)),
    # libyaml ends a comment at U+2028 or U+0085 as at a line feed: what
    # follows on the line is content, and stays content.
    DeployRun("comment with U+2028 before a sequence item",
              {DEPLOY: TAG_A + "k: &a # c\u2028 - e\n"}, 0, SUCCESS_API,
              {DEPLOY: "image:\n    tag: 1.4.3\nk: &a # c\n    - e\n"}),
    DeployRun("comment with U+0085 before a sequence item",
              {DEPLOY: TAG_A + "k: !!seq # c\u0085 - e\n"}, 0, SUCCESS_API,
              {DEPLOY: "image:\n    tag: 1.4.3\nk: !!seq # c\n    - e\n"}),
    DeployRun("comment with U+2028 before a flow sequence",
              {DEPLOY: TAG_A + "k: &a # c\u2028 [e]\n"}, 0, SUCCESS_API,
              {DEPLOY: "image:\n    tag: 1.4.3\nk: &a [e] # c\n"}),
    # Each comment line is written at the indentation of the entry below it,
    # 20,000 columns here: 4,000 two-byte lines would take 80 MB.
    DeployRun("comments above an entry 10,000 levels deep",
              {DEPLOY: TAG_A + "x:\n" + "- " * DEEP + "a\n" + "#\n" * 4000
               + " " * (2 * DEEP - 2) + "- b\n"}, 1,
              'TS ERROR Failed to write updated deploy file error="error marshaling deploy '
              'file: yaml: text longer than 67108864 bytes"\n'),
]


class DeployNeverHurts(DeployCase):
    """The deploy-file rewrite, one fresh project per run: the deploy file is a
    link chain, a pipe, a device, very large, very deep, holds comments ended
    by line breaks other than a line feed, or would write as far more text
    than it holds. Afterwards the files and links are checked (only the file
    the chain really names may change, and only to the new text), as are the
    exit status and the last log line."""

    def test_runs(self):
        for index, run in enumerate(DEPLOY_RUNS):
            with self.subTest(run.name):
                self.check(run, os.path.join(self.tmp, f"run-{index}"))

    def check(self, run, project):
        for rel, what in run.files.items():
            path = os.path.join(project, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if rel.endswith("/"):
                os.makedirs(path, exist_ok=True)
            elif isinstance(what, Link):
                os.symlink(what.target, path)
            elif what == FIFO:
                os.mkfifo(path)
            else:
                self.write(rel, what, base=project)

        result = self.rewrite(cwd=project)

        self.assertEqual(result.returncode, run.status, result.stderr[-300:])
        self.assertEqual(harness.mask(result.stderr).splitlines(keepends=True)[-1],
                         run.last_line.format(p=project).encode())
        self.assertEqual(result.stdout, b"")
        for rel, what in {**run.files, **run.after}.items():
            path = os.path.join(project, rel)
            if rel.endswith("/"):
                self.assertTrue(os.path.isdir(path), rel)
            elif what == MISSING:
                self.assertFalse(os.path.lexists(path), rel)
            elif isinstance(what, Link):
                self.assertEqual(os.readlink(path), what.target, rel)
            elif what == FIFO:
                self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode), rel)
            else:
                with open(path, "rb") as f:
                    content = f.read()
                expected = what.encode() if isinstance(what, str) else what
                # Compared as booleans first: a failing comparison of many
                # megabytes would print them all.
                self.assertTrue(content == expected, f"{rel}: {content[:200]!r}")


# One page of text, so that the new text needs a second page of a full tmpfs
# and is longer than a file-size limit of one page.
PAGE = TAG_A + "#" * (4096 - len(TAG_A) - 1) + "\n"
NO_SPACE = "no space left on device"
TOO_LARGE = "file too large"
# The file-size limit at the old file's size, SIGXFSZ left as it is (it ends
# the process that writes past the limit) or ignored.
SIZE_LIMIT = ["prlimit", f"--fsize={len(PAGE)}"]
SIZE_LIMIT_IGNORED = ["sh", "-c", 'trap "" XFSZ; exec "$@"', "sh", *SIZE_LIMIT]
CLOSED, LINKED, MOUNTED = "folder closed to new files", "second name", "bind mount"


@dataclasses.dataclass
class InPlaceRun:
    name: str
    why: str             # why the text is rewritten in place: CLOSED, LINKED or MOUNTED
    full_disk: bool      # the file is on a tmpfs that has no page left
    wrapper: list        # the command the rewrite runs under
    reason: str          # the system's reason in the error


IN_PLACE_RUNS = [
    InPlaceRun("full disk, folder closed", CLOSED, True, [], NO_SPACE),
    InPlaceRun("full disk, second name", LINKED, True, [], NO_SPACE),
    InPlaceRun("full disk, bind mount", MOUNTED, True, [], NO_SPACE),
    InPlaceRun("size limit, folder closed", CLOSED, False, SIZE_LIMIT, TOO_LARGE),
    InPlaceRun("size limit, SIGXFSZ ignored, folder closed", CLOSED, False, SIZE_LIMIT_IGNORED,
               TOO_LARGE),
    InPlaceRun("size limit, SIGXFSZ ignored, second name", LINKED, False, SIZE_LIMIT_IGNORED,
               TOO_LARGE),
    InPlaceRun("size limit, bind mount", MOUNTED, False, SIZE_LIMIT, TOO_LARGE),
]


class InPlaceDeployNeverHurts(DeployCase):
    """A deploy file that can only be rewritten in place (its folder is closed
    to the user, it has a second name, or it is a bind-mounted file) on a full
    file system or past the file-size limit: the run fails with the system's
    reason and the file keeps its whole old text under every name."""

    def test_runs(self):
        self.need_root("mount a small tmpfs and files")
        for index, run in enumerate(IN_PLACE_RUNS):
            with self.subTest(run.name):
                self.check(run, os.path.join(self.tmp, f"run-{index}"))

    def check(self, run, project):
        path = os.path.join(project, DEPLOY)
        folder = os.path.dirname(path)
        os.makedirs(folder)
        # The tmpfs, root's and closed to others, holds the file itself.
        store = os.path.join(project, "host") if run.why == MOUNTED else folder
        os.makedirs(store, exist_ok=True)
        if run.full_disk:
            self.mount("-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", at=store)
        if run.why == MOUNTED:
            names = [self.write("deploy.yaml", PAGE, base=store)]
            self.write(DEPLOY, "", base=project)
            self.mount("--bind", names[0], at=path)
        else:
            names = [self.write(DEPLOY, PAGE, base=project)]
            if run.why == LINKED:
                names.append(os.path.join(folder, "twin.yaml"))
                os.link(path, names[1])
        user = None
        if run.why == CLOSED:
            self.give_to_nobody(path)
            self.open_up(path)
            user = "nobody"
        if run.full_disk:
            fd = os.open(os.path.join(store, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
            try:
                while os.write(fd, b"x" * 4096) > 0:
                    pass
            except OSError:
                pass
            finally:
                os.close(fd)
        entries = self.entries(store)
        argv = [*run.wrapper, REWRITE_BIN, "1.4.3", "api"]

        result = self.run_tarnwick(*argv[1:], binary=argv[0], cwd=project, user=user,
                                   env=self.env(PWD=project))

        self.assertEqual(harness.mask(result.stderr),
                         b'TS ERROR Failed to write updated deploy file error="error writing '
                         + f'deploy file: write {path}: {run.reason}"\n'.encode())
        self.assertEqual(result.returncode, 1)
        for name in names:
            self.assertTrue(self.read(name) == PAGE, name)
        self.assertEqual(self.entries(store), entries)


if __name__ == "__main__":
    unittest.main()
