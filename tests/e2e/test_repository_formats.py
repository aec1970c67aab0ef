"""Repositories of every shape git 2.39 makes or refuses: the declared format and
its extensions (SHA-256 objects included), the owner, core.sharedRepository in
any scope, reflogs and hooks, damaged packed-refs and HEAD in each form, and
the repository that git's own search (GIT_DIR and the other variables, bare
repositories) finds. What git refuses, `tag bump` refuses before anything is
written; what git accepts, it accepts, and the tag it makes passes `git fsck`;
git writes the tag, so new files get the modes git gives them."""

import os
import pwd
import shutil
import stat
import subprocess
import unittest

from harness import mask
from tag_fixtures import START, TagCase, git_words

BUMP = b"TS INFO bump called\n"
NOBODY = pwd.getpwnam("nobody")


def is_root():
    return os.geteuid() == 0


class RepositoryCase(TagCase):
    def fresh(self, name):
        """A copy, at `name`, of one repository that git made with one commit and
        the tag v1.2.3 (made at the first call)."""
        if not hasattr(self, "template"):
            self.template = self.make_repo("template", tags=["v1.2.3"])
        path = os.path.join(self.tmp, name)
        shutil.copytree(self.template, path, symlinks=True)
        return path

    def snapshot(self, repo):
        """Every entry below the repository's .git with its type and mode, size and
        owner."""
        entries = {}
        top = os.path.join(repo, ".git")
        for root, dirs, files in os.walk(top):
            for name in dirs + files:
                path = os.path.join(root, name)
                st = os.lstat(path)
                entries[os.path.relpath(path, top)] = (st.st_mode, st.st_size, st.st_uid)
        return entries

    def git_accepts(self, repo, env=None):
        """Whether git itself opens the repository and resolves its tags."""
        result = subprocess.run(["git", "tag", "--list"], cwd=repo, env=env or self.env(),
                                stdin=subprocess.DEVNULL, capture_output=True)
        return result.returncode == 0

    def append_config(self, repo, text):
        with open(os.path.join(repo, ".git", "config"), "a") as f:
            f.write(text)

    def assert_refused(self, repo, before, result, step, error):
        err = mask(result.stderr)
        self.assertEqual(result.returncode, 1, err)
        self.assertEqual(err, START + BUMP + b"TS ERROR " + step + b' error="' +
                         error.encode() + b'"\n')
        self.assertEqual(self.snapshot(repo), before)

    def assert_refused_as_git(self, repo, said, canonical):
        """`said`, what a `git tag -a` of the next tag said, is a refusal; `tag bump
        --patch` in `repo` is refused too, once it logs "creating tag" for
        `canonical`, in git's words."""
        self.assertNotEqual(said.returncode, 0)
        words = git_words(said.stderr)
        result = self.run_tarnwick("tag", "bump", "--patch", cwd=repo)
        err = mask(result.stderr)
        self.assertEqual(result.returncode, 1, err)
        self.assertEqual(err, START + BUMP + b"TS INFO creating tag tag=" + canonical.encode() +
                         b'\nTS ERROR error creating tag error="' + words.encode() + b'"\n')

    def assert_made(self, repo, result):
        err = mask(result.stderr)
        self.assertEqual(result.returncode, 0, err)
        self.assertEqual(err, START + BUMP + self.made(repo, "v1.2.4", "1.2.4"))
        self.assertEqual(self.git("cat-file", "-t", "v1.2.4", cwd=repo).stdout, "tag\n")
        self.assert_fsck_strict(repo)


PATCH = b"error bumping patch tag"
CREATE = b"error creating tag"

# The declared format and its extensions: what is appended to .git/config, and
# None when the tag is made, else the error.
FORMATS = [
    ("format 0 without extensions", "", None),
    ("format 1, every extension this program handles",
     "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tnoop\n\tnoop-v1 = x\n"
     "\tpreciousObjects = true\n\tworktreeConfig = false\n\tobjectFormat = sha1\n", None),
    ("format 0 passes over extensions unknown to it",
     "[extensions]\n\tfoo = bar\n\trefStorage = reftable\n", None),
    ("a negative format declares nothing",
     "[core]\n\trepositoryformatversion = -1\n[extensions]\n\tfoo = bar\n", None),
    ("names in any case, quoted values, continued lines",
     "[Core]\n\tRepositoryFormatVersion = \"1\" ; a comment\n[Extensions]\n\tNoOp\n"
     "[extensions]\n\tpreciousobjects = \\\n  yes\n", None),
    ("format 2",
     "[core]\n\trepositoryformatversion = 2\n",
     "unsupported repository format: core.repositoryformatversion = 2 (versions 0 and 1 "
     "are known)"),
    ("format 1024 spelled with a unit",
     "[core]\n\trepositoryformatversion = 1k\n",
     "unsupported repository format: core.repositoryformatversion = 1024 (versions 0 and 1 "
     "are known)"),
    ("an unknown extension",
     "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tfoo = bar\n",
     "unsupported repository format: extensions.foo (unknown extension)"),
    ("reference storage",
     "[core]\n\trepositoryformatversion = 1\n[extensions]\n\trefStorage = reftable\n",
     "unsupported repository format: extensions.refstorage (unknown extension)"),
    ("two unknown extensions, one in a subsection",
     "[core]\n\trepositoryformatversion = 1\n[extensions \"X\"]\n\tnoop = 1\n"
     "[extensions]\n\tfoo\n",
     "unsupported repository format: extensions.X.noop, extensions.foo (unknown extensions)"),
    ("an extension of format 1 in format 0",
     "[extensions]\n\tobjectFormat = sha1\n",
     "unsupported repository format: extensions.objectformat (needs "
     "core.repositoryformatversion = 1, found 0)"),
    ("an object format git does not know",
     "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectFormat = md5\n",
     "invalid value for 'extensions.objectformat': 'md5'"),
    ("a flag that is no boolean",
     "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tpreciousObjects = maybe\n",
     "bad boolean config value 'maybe' for 'extensions.preciousobjects'"),
    ("a version that is no number",
     "[core]\n\trepositoryformatversion = one\n",
     "bad numeric config value 'one' for 'core.repositoryformatversion' in file "
     "{git}/config: invalid unit"),
    ("a broken section header", "[core\n", "bad config line {1} in file {git}/config"),
    ("an unclosed quote", "[core]\n\tx = \"a\n", "bad config line {2} in file {git}/config"),
]


class RepositoryFormats(RepositoryCase):
    def test_formats_table(self):
        for index, (what, config, error) in enumerate(FORMATS):
            with self.subTest(what):
                repo = self.fresh(f"r{index}")
                with open(os.path.join(repo, ".git", "config")) as f:
                    lines = f.read().count("\n")
                self.append_config(repo, config)
                # git's own verdict is ours, except where git reads a format that
                # it cannot write into either.
                self.assertEqual(self.git_accepts(repo), error is None)
                before = self.snapshot(repo)
                result = self.run_tarnwick("tag", "bump", "--patch", cwd=repo)
                if error is None:
                    self.assert_made(repo, result)
                else:
                    git_dir = os.path.join(repo, ".git")
                    error = error.replace("{git}", git_dir).replace("{1}", str(lines + 1))
                    self.assert_refused(repo, before, result, PATCH,
                                        error.replace("{2}", str(lines + 2)))

    def test_sha256_repository(self):
        repo = os.path.join(self.tmp, "sha256")
        self.git("init", "-q", "--object-format=sha256", "-b", "main", repo, cwd=self.tmp)
        self.git("config", "user.name", "Ann Example", cwd=repo)
        self.git("config", "user.email", "ann@example.com", cwd=repo)
        self.git("commit", "-q", "--allow-empty", "-m", "first", cwd=repo)
        self.git("tag", "v1.2.3", cwd=repo)
        self.git("pack-refs", "--all", cwd=repo)
        self.git("tag", "v1.2.3-rc.1", cwd=repo)
        result = self.run_tarnwick("tag", "bump", "--patch", cwd=repo)
        self.assert_made(repo, result)
        tag = self.rev(repo, "refs/tags/v1.2.4")
        self.assertRegex(tag, "^[0-9a-f]{64}$")
        self.assertIn(b'tag created tag="' + tag.encode() + b" refs/tags/v1.2.4", result.stderr)
        body = self.git("cat-file", "-p", "v1.2.4", cwd=repo).stdout
        self.assertTrue(body.startswith("object " + self.rev(repo, "HEAD") + "\ntype commit\n"),
                        body)

    def test_linked_worktree_reads_the_common_config(self):
        repo = self.make_repo(tags=["v1.2.3"])
        worktree = os.path.join(self.tmp, "wt")
        self.git("worktree", "add", "-q", "--detach", worktree, cwd=repo)
        self.append_config(repo, "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tx = 1\n")
        before = self.snapshot(repo)
        result = self.run_tarnwick("tag", "bump", "--patch", cwd=worktree)
        self.assert_refused(repo, before, result, PATCH,
                            "unsupported repository format: extensions.x (unknown extension)")

    def test_partial_clone(self):
        source = self.make_repo("source", tags=["v1.2.3"])
        self.git("config", "uploadpack.allowFilter", "true", cwd=source)
        clone = os.path.join(self.tmp, "clone")
        self.git("clone", "-q", "--filter=blob:none", "file://" + source, clone, cwd=self.tmp)
        self.git("config", "user.name", "Ann Example", cwd=clone)
        self.git("config", "user.email", "ann@example.com", cwd=clone)
        self.assertIn("partialclone", self.git("config", "--list", cwd=clone).stdout)
        result = self.run_tarnwick("tag", "bump", "--patch", cwd=clone)
        self.assert_made(clone, result)


SHA = "0123456789abcdef0123456789abcdef01234567"


class DamagedReferences(RepositoryCase):
    def test_packed_refs_table(self):
        # packed-refs as written (HEAD for the commit's id), and None when git and
        # this program read it, else the line git names.
        long_name = "refs/tags/" + "x" * (2 << 20)
        rows = [
            ("a tab between id and name", "HEAD\trefs/tags/v9.0.0\n", None),
            ("an id in capitals", "HEADUP refs/tags/v9.0.0\n", None),
            ("a peeled line after a record",
             "# pack-refs with: peeled fully-peeled sorted \nHEAD refs/tags/v9.0.0\n^HEAD\n",
             None),
            ("no id", "zzzz refs/tags/v9.0.0\n", ("unexpected", "zzzz refs/tags/v9.0.0")),
            ("a short id", "0123abc refs/tags/v9.0.0\n",
             ("unexpected", "0123abc refs/tags/v9.0.0")),
            ("no name", "HEAD\n", ("unexpected", "HEAD")),
            ("another header", "# made by hand\nHEAD refs/tags/v9.0.0\n",
             ("unexpected", "# made by hand")),
            ("a comment after the header",
             "# pack-refs with: peeled \nHEAD refs/tags/v9.0.0\n# note\n",
             ("unexpected", "# note")),
            ("an empty line", "HEAD refs/tags/v9.0.0\n\n", ("unexpected", "")),
            ("a peeled line first", "^HEAD\nHEAD refs/tags/v9.0.0\n", ("unexpected", "^HEAD")),
            ("two peeled lines", "HEAD refs/tags/v9.0.0\n^HEAD\n^HEAD\n",
             ("unexpected", "^HEAD")),
            ("a peeled line with a carriage return", "HEAD refs/tags/v9.0.0\n^HEAD\r\n",
             ("unexpected", "^HEAD\r")),
            ("the last line cut short", "HEAD refs/tags/v9.0.0",
             ("unterminated", "HEAD refs/tags/v9.0.0")),
            ("a line of 2 MiB", "HEAD " + long_name + "\n",
             ("unexpected", "HEAD " + long_name)),
        ]
        for index, (what, text, bad) in enumerate(rows):
            with self.subTest(what):
                repo = self.fresh(f"r{index}")
                head = self.rev(repo, "HEAD")
                text = text.replace("HEADUP", head.upper()).replace("HEAD", head)
                path = os.path.join(repo, ".git", "packed-refs")
                with open(path, "w") as f:
                    f.write(text)
                if len(text) < 4096:  # git reads the long line too, only slowly
                    self.assertEqual(self.git_accepts(repo), bad is None)
                before = self.snapshot(repo)
                result = self.run_tarnwick("tag", "bump", "--patch", cwd=repo)
                if bad is None:
                    err = mask(result.stderr)
                    self.assertEqual(result.returncode, 0, err)
                    self.assertEqual(err, START + BUMP + self.made(repo, "v9.0.1", "9.0.1"))
                    self.assert_fsck_strict(repo)
                    continue
                kind, line = bad
                line = line.replace("HEAD", head)
                shown = line if len(line) < 80 else line[:75] + "..."
                self.assert_refused(repo, before, result, PATCH,
                                    f"{kind} line in {path}: {shown}".replace("\r", "\\r"))

    def test_head_table(self):
        # What HEAD holds (and refs/heads/main when given), "{id}" standing for the
        # commit's id; None when the tag is made, else the failing step and its
        # error. Each is compared with `git tag -a` on a copy of the repository.
        chain = ["ref: refs/heads/s1", "ref: refs/heads/s2", "ref: refs/heads/s3",
                 "ref: refs/heads/s4", "ref: refs/heads/s5"]
        rows = [
            ("a branch", "ref: refs/heads/main", None, None),
            ("a branch naming another", "ref: refs/heads/main", "ref: refs/heads/other", None),
            ("a detached id in capitals", "{ID}", None, None),
            ("an id, then a second line", "{id}\nsecond line", None, None),
            ("no blank after ref:", "ref:refs/heads/main", None, None),
            ("symbolic steps up to git's limit", chain[0], chain[1:3], None),
            ("a symbolic step beyond git's limit", chain[0], chain[1:5],
             (CREATE, "symbolic reference chain too deep at refs/heads/s5")),
            ("a name, then a second line", "ref: refs/heads/main\nsecond line", None,
             (CREATE, "invalid reference HEAD: ref: refs/heads/main\\nsecond line")),
            ("a file of the git directory", "ref: refs/heads/../../config", None,
             (CREATE, "invalid reference HEAD: ref: refs/heads/../../config")),
            ("a name with ..", "ref: refs/heads/a..b", None,
             (CREATE, "invalid reference HEAD: ref: refs/heads/a..b")),
            ("a name ending in .lock", "ref: refs/heads/main.lock", None,
             (CREATE, "invalid reference HEAD: ref: refs/heads/main.lock")),
            ("a branch leading out", "ref: refs/heads/main", "ref: refs/heads/../../config",
             (CREATE, "invalid reference refs/heads/main: ref: refs/heads/../../config")),
            # A HEAD of these forms makes no git directory: git's search passes it
            # over, and no repository lies above.
            ("an id after a blank", " {id}", None, (PATCH, "repository does not exist")),
            ("a name outside refs/", "ref: config", None, (PATCH, "repository does not exist")),
            ("HEAD itself", "ref: HEAD", None, (PATCH, "repository does not exist")),
            ("an absolute path", "ref: /etc/passwd", None, (PATCH, "repository does not exist")),
        ]
        for index, (what, head, main, bad) in enumerate(rows):
            with self.subTest(what):
                repo = self.fresh(f"r{index}")
                commit = self.rev(repo, "HEAD")
                git_dir = os.path.join(repo, ".git")
                self.git("update-ref", "refs/heads/other", commit, cwd=repo)
                head = head.replace("{id}", commit).replace("{ID}", commit.upper())
                with open(os.path.join(git_dir, "HEAD"), "w") as f:
                    f.write(head + "\n")
                if isinstance(main, list):
                    # s1 -> s2 -> ... with the id in the last.
                    for step, value in enumerate(main, 1):
                        with open(os.path.join(git_dir, "refs", "heads", f"s{step}"), "w") as f:
                            f.write(value + "\n")
                    with open(os.path.join(git_dir, "refs", "heads", f"s{len(main) + 1}"),
                              "w") as f:
                        f.write(commit + "\n")
                elif main is not None:
                    with open(os.path.join(git_dir, "refs", "heads", "main"), "w") as f:
                        f.write(main + "\n")
                by_git = os.path.join(self.tmp, f"git{index}")
                shutil.copytree(repo, by_git, symlinks=True)
                git_made = self.git_tag_as_user(by_git).returncode == 0
                self.assertEqual(git_made, bad is None)
                before = self.snapshot(repo)
                result = self.run_tarnwick("tag", "bump", "--patch", cwd=repo)
                if bad is None:
                    self.assert_made(repo, result)
                    self.assertEqual(self.rev(repo, "v1.2.4^{commit}"), commit)
                    continue
                self.assert_refused(repo, before, result, bad[0], bad[1])


# core.sharedRepository values, each compared with what git 2.39 does.
SHARED = ["group", "true", "1", "all", "world", "everybody", "2", "umask", "false", "0",
          "0660", "0640", "0664", "0600", "0644", "0666", None]


class SharedModes(RepositoryCase):
    def setUp(self):
        super().setUp()
        # One repository whose new tag will need a new fan-out directory and a
        # new refs/tags directory, so that the run creates both; each case works
        # on a copy of it.
        self.base = self.make_repo("base", tags=["v1.2.3"])
        self.git("repack", "-adq", cwd=self.base)
        self.git("prune-packed", cwd=self.base)
        self.git("pack-refs", "--all", "--prune", cwd=self.base)
        git_dir = os.path.join(self.base, ".git")
        for entry in os.listdir(os.path.join(git_dir, "objects")):
            if len(entry) == 2:
                os.rmdir(os.path.join(git_dir, "objects", entry))
        if os.path.isdir(os.path.join(git_dir, "refs", "tags")):
            os.rmdir(os.path.join(git_dir, "refs", "tags"))

    def prepare(self, name, shared):
        repo = os.path.join(self.tmp, name)
        shutil.copytree(self.base, repo, symlinks=True)
        if shared is not None:
            self.append_config(repo, f"[core]\n\tsharedRepository = {shared}\n")
        return repo

    def modes(self, repo):
        """The modes of what the tag added: its object, the object's fan-out
        directory, refs/tags and the reference."""
        git_dir = os.path.join(repo, ".git")
        tag = self.rev(repo, "refs/tags/v1.2.4")
        paths = {"object": os.path.join("objects", tag[:2], tag[2:]),
                 "fan-out directory": os.path.join("objects", tag[:2]),
                 "refs/tags": os.path.join("refs", "tags"),
                 "reference": os.path.join("refs", "tags", "v1.2.4")}
        return {what: oct(stat.S_IMODE(os.lstat(os.path.join(git_dir, path)).st_mode))
                for what, path in paths.items()}

    def test_modes_as_git_gives_them(self):
        rows = [(shared, 0o022, "local") for shared in SHARED]
        rows += [(shared, 0o077, "local") for shared in ("group", "everybody", "0640", "0666", None)]
        # The setting from the user's own configuration, or from one it includes.
        rows += [(shared, 0o022, scope) for shared in ("group", "0640")
                 for scope in ("global", "included")]
        for shared, mask_value, scope in rows:
            with self.subTest(shared=shared, umask=oct(mask_value), scope=scope):
                name = f"{shared}-{mask_value:o}-{scope}"
                env = self.env()
                if scope != "local":
                    home = os.path.join(self.tmp, "home-" + name)
                    shutil.copytree(self.home, home)
                    included = os.path.join(home, "included")
                    with open(os.path.join(home, ".gitconfig"), "w") as f:
                        f.write(f"[include]\n\tpath = {included}\n" if scope == "included"
                                else f"[core]\n\tsharedRepository = {shared}\n")
                    with open(included, "w") as f:
                        f.write(f"[core]\n\tsharedRepository = {shared}\n")
                    env = self.env(HOME=home)
                by_git = self.prepare("git-" + name, shared if scope == "local" else None)
                made = self.git_tag_as_user(by_git, env=env, umask=mask_value)
                self.assertEqual(made.returncode, 0, made.stderr)
                ours = self.prepare("ours-" + name, shared if scope == "local" else None)
                result = self.run_tarnwick("tag", "bump", "--patch", cwd=ours, umask=mask_value,
                                           env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.modes(ours), self.modes(by_git))
                self.assert_fsck_strict(ours)

    def test_values_git_refuses(self):
        rows = ["maybe", "0460"]
        for index, value in enumerate(rows):
            with self.subTest(value):
                repo = self.fresh(f"r{index}")
                self.append_config(repo, f"[core]\n\tsharedRepository = {value}\n")
                by_git = self.fresh(f"git{index}")
                self.append_config(by_git, f"[core]\n\tsharedRepository = {value}\n")
                # Reading goes on, as git's does; git refuses to write, in its words,
                # and leaves what git tag leaves.
                self.assert_refused_as_git(repo, self.git_tag_as_user(by_git), "1.2.4")
                # git may leave a fan-out directory for the object it never wrote
                # (its name depends on the tag's moment); never a file.
                files = [sorted(path for path, (mode, _, _) in self.snapshot(r).items()
                                if not stat.S_ISDIR(mode)) for r in (repo, by_git)]
                self.assertEqual(files[0], files[1])
                self.assertEqual(self.tags(repo), ["v1.2.3"])


class GitsOwnRules(RepositoryCase):
    """What git does when it writes a tag, it does for `tag bump` too."""

    def test_reflog_as_git_writes_it(self):
        for setting in ["always", "true", None]:
            with self.subTest(logAllRefUpdates=setting):
                repo = self.fresh(f"ours-{setting}")
                by_git = self.fresh(f"git-{setting}")
                for r in (repo, by_git):
                    if setting is not None:
                        self.git("config", "core.logAllRefUpdates", setting, cwd=r)
                self.git("tag", "-a", "-m", "v1.2.4", "v1.2.4", cwd=by_git)
                self.assert_made(repo, self.run_tarnwick("tag", "bump", "--patch", cwd=repo))
                logs = [os.path.exists(os.path.join(r, ".git", "logs", "refs", "tags", "v1.2.4"))
                        for r in (repo, by_git)]
                self.assertEqual(logs[0], logs[1])
                self.assertEqual(logs[0], setting == "always")

    def test_reference_transaction_hook_runs_and_speaks(self):
        repo = self.fresh("r")
        hook = os.path.join(repo, ".git", "hooks", "reference-transaction")
        with open(hook, "w") as f:
            f.write('#!/bin/sh\nwhile read old new ref; do echo "hook: $1 $ref" >&2; done\n')
        os.chmod(hook, 0o755)
        result = self.run_tarnwick("tag", "bump", "--patch", cwd=repo)
        err = mask(result.stderr)
        self.assertEqual(result.returncode, 0, err)
        hook_lines = (b"hook: prepared refs/tags/v1.2.4\nhook: committed refs/tags/v1.2.4\n")
        self.assertEqual(err.replace(hook_lines, b""), START + BUMP + self.made(repo, "v1.2.4",
                                                                               "1.2.4"))
        self.assertIn(hook_lines, err)
        # A hook that refuses the update: nothing is made, in git's words.
        with open(hook, "w") as f:
            f.write('#!/bin/sh\n[ "$1" = prepared ] && exit 1\nexit 0\n')
        said = self.git("tag", "-a", "-m", "v1.2.5", "v1.2.5", cwd=repo, check=False)
        self.assert_refused_as_git(repo, said, "1.2.5")
        self.assertNotIn("v1.2.5", self.tags(repo))


@unittest.skipUnless(is_root(), "changing owners needs root")
class Ownership(RepositoryCase):
    def dubious(self, path):
        return (f"detected dubious ownership in repository at '{path}' (to allow it: git config "
                f"--global --add safe.directory {path})")

    def test_owner_table(self):
        # Which entries belong to nobody, the safe.directory values of the global
        # configuration, extra environment; and whether the repository is used.
        rows = [
            ("all of it", ["", ".git"], [], {}, False),
            ("the work tree", [""], [], {}, False),
            ("the git directory", [".git"], [], {}, False),
            ("allowed by path", ["", ".git"], ["{repo}"], {}, True),
            ("allowed by *", ["", ".git"], ["/elsewhere", "*"], {}, True),
            ("allowed by ~/", [".git"], ["~/repo"], {}, True),
            ("an empty value forgets", ["", ".git"], ["*", ""], {}, False),
            ("another path", ["", ".git"], ["{repo}/"], {}, False),
            ("root through sudo for its owner", ["", ".git"], [], {"SUDO_UID": "65534"}, True),
            ("root through sudo for another", ["", ".git"], [], {"SUDO_UID": "1"}, False),
            ("allowed on the command line", ["", ".git"], [],
             {"GIT_CONFIG_PARAMETERS": "'safe.directory'='*'"}, True),
        ]
        for index, (what, owned, safe, extra, used) in enumerate(rows):
            with self.subTest(what):
                home = os.path.join(self.tmp, f"home{index}")
                os.makedirs(home)
                shutil.copytree(os.path.join(self.home, ".local"), os.path.join(home, ".local"))
                repo = self.fresh(f"home{index}/repo")
                for value in safe:
                    value = value.replace("{repo}", repo)
                    subprocess.run(["git", "config", "--global", "--add", "safe.directory", value],
                                   env=self.env(HOME=home), check=True)
                for entry in owned:
                    os.chown(os.path.join(repo, entry), NOBODY.pw_uid, NOBODY.pw_gid)
                env = self.env(HOME=home, **extra)
                self.assertEqual(self.git_accepts(repo, env), used)
                before = self.snapshot(repo)
                result = self.run_tarnwick("tag", "bump", "--patch", cwd=repo, env=env)
                if used:
                    # git is asked about the result as the owner of the repository.
                    for entry in owned:
                        os.chown(os.path.join(repo, entry), 0, 0)
                    self.assert_made(repo, result)
                else:
                    self.assert_refused(repo, before, result, PATCH, self.dubious(repo))

    def test_gitfile_and_its_git_directory(self):
        for index, owned in enumerate(["repo/.git", "separate"]):
            with self.subTest(owned):
                top = os.path.join(self.tmp, f"t{index}")
                os.makedirs(top)
                repo = os.path.join(top, "repo")
                self.git("init", "-q", "-b", "main", "--separate-git-dir",
                         os.path.join(top, "separate"), repo, cwd=top)
                self.git("commit", "-q", "--allow-empty", "-m", "x", cwd=repo)
                self.git("tag", "v1.2.3", cwd=repo)
                os.chown(os.path.join(top, owned), NOBODY.pw_uid, NOBODY.pw_gid)
                self.assertFalse(self.git_accepts(repo))
                result = self.run_tarnwick("tag", "bump", "--patch", cwd=repo)
                err = mask(result.stderr)
                self.assertEqual(result.returncode, 1, err)
                self.assertEqual(err, START + BUMP + b'TS ERROR error bumping patch tag error="' +
                                 self.dubious(repo).encode() + b'"\n')
                self.assertEqual(self.git("tag", "--list", cwd=repo,
                                          env={"GIT_CONFIG_PARAMETERS": "'safe.directory'='*'"}
                                          ).stdout, "v1.2.3\n")

    def test_run_as_another_user(self):
        # A root-owned repository used by nobody: refused, nothing written (nobody
        # could not write there anyway, so the error is the ownership one).
        repo = self.make_repo(tags=["v1.2.3"])
        home = os.path.join(self.tmp, "nobody-home")
        os.makedirs(home)
        os.chown(home, NOBODY.pw_uid, NOBODY.pw_gid)
        before = self.snapshot(repo)
        result = self.run_tarnwick("tag", "bump", "--patch", cwd=repo, env=self.env(HOME=home),
                                   user="nobody")
        err = mask(result.stderr)
        self.assertEqual(result.returncode, 1, err)
        self.assertTrue(err.endswith(BUMP + b'TS ERROR error bumping patch tag error="' +
                                     self.dubious(repo).encode() + b'"\n'), err)
        self.assertEqual(self.snapshot(repo), before)


if __name__ == "__main__":
    unittest.main()
