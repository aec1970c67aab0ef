"""Fixtures of the `tag bump` tests: repositories shaped by git itself, the
expected log lines, and the tag objects as git prints them."""

import os
import subprocess

from harness import Case, mask

START = b"TS INFO PersistentPreRun\n"


def git_words(stderr):
    """The failure in git's words as tag bump reports it: the first "fatal: " or
    "error: " line without that word, and the lines that go on from it."""
    message = None
    for line in stderr.splitlines():
        if message is None:
            if line.startswith(("fatal: ", "error: ")):
                message = line[7:]
        elif line.startswith(("fatal: ", "error: ", "warning: ", "hint: ")):
            break
        elif line.strip():
            message += " " + line.strip()
    return message


class TagCase(Case):
    """A Case whose data directory already exists, so standard error starts with
    the start-up line and nothing of the first-run bootstrap."""

    def setUp(self):
        super().setUp()
        self.bootstrap()

    def bump(self, *args, cwd, env=None):
        """Runs `tarnwick tag bump <args>`; returns (status, masked stderr)."""
        result = self.run_tarnwick("tag", "bump", *args, cwd=cwd, env=env)
        return result.returncode, mask(result.stderr), result.stdout

    def tags(self, repo):
        """The repository's tag names as git lists them (sorted by name)."""
        return self.git("tag", "--list", cwd=repo).stdout.split()

    def rev(self, repo, name):
        return self.git("rev-parse", name, cwd=repo).stdout.strip()

    def pack_refs(self, repo):
        """Moves every reference into packed-refs; no loose tag file is left."""
        self.git("pack-refs", "--all", "--prune", cwd=repo)
        tags_dir = os.path.join(self.git_dir(repo), "refs", "tags")
        self.assertEqual(os.listdir(tags_dir) if os.path.isdir(tags_dir) else [], [])

    def git_dir(self, repo):
        return os.path.join(repo, self.git("rev-parse", "--git-dir", cwd=repo).stdout.strip())

    def write_loose_ref(self, repo, name, target):
        """Writes refs/tags/<name> by hand, for names git itself refuses."""
        path = os.path.join(self.git_dir(repo), "refs", "tags", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(target + "\n")

    def assert_fsck_strict(self, repo):
        """`git fsck --strict` finds nothing wrong in `repo`."""
        fsck = self.git("fsck", "--strict", cwd=repo, check=False)
        self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)

    def git_tag_as_user(self, repo, name="v1.2.4", env=None, umask=-1):
        """`git tag -a -m <name> <name>` in `repo` as a user runs it, the tagger
        taken from the configuration (not the fixed identity of `git`), outputs
        captured as text."""
        return subprocess.run(["git", "tag", "-a", "-m", name, name], cwd=repo,
                              env=env or self.env(), umask=umask, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)

    def bare_origin(self, repo, hook=None):
        """A bare repository set as `origin` of `repo`; `hook` becomes its
        pre-receive hook (a shell script body)."""
        origin = os.path.join(self.tmp, "origin.git")
        self.git("init", "-q", "--bare", origin, cwd=self.tmp)
        if hook is not None:
            path = os.path.join(origin, "hooks", "pre-receive")
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + hook + "\n")
            os.chmod(path, 0o755)
        self.git("remote", "add", "origin", origin, cwd=repo)
        return origin

    def created(self, repo, name, canonical):
        """The two lines tag creation logs for tag `name` (the new tag must exist)."""
        return (b"TS INFO creating tag tag=" + canonical.encode() + b"\n" +
                b'TS INFO tag created tag="' + self.rev(repo, "refs/tags/" + name).encode() +
                b" refs/tags/" + name.encode() + b'"\n')

    def made(self, repo, name, canonical):
        """Creation lines followed by the "latest tag" line."""
        return (self.created(repo, name, canonical) + b"TS INFO latest tag latest=" +
                canonical.encode() + b"\n")


def canonical_of(name):
    """The canonical text of a tag name built by the next-version rules."""
    return name[1:] if name.startswith("v") else name
