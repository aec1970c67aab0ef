import os
import re
import shutil
import subprocess
import time
import unittest

from harness import BIN, mask
from tag_fixtures import START, TagCase, canonical_of, git_words

BUMP = b"TS INFO bump called\n"


class NextVersionTest(TagCase):
    """Each step from each kind of latest tag, in a real repository."""

    ROWS = [
        # latest,          --major,  --minor,  --patch,  --prerelease rc.1
        ("v1.2.3",         "v2.0.0", "v1.3.0", "v1.2.4", "v1.2.3-rc.1"),
        ("1.2.3",          "2.0.0",  "1.3.0",  "1.2.4",  "1.2.3-rc.1"),
        ("v1.2.4-rc.1",    "v2.0.0", "v1.3.0", "v1.2.4", None),
        ("v1.2.3+build.7", "v2.0.0", "v1.3.0", "v1.2.4", "v1.2.3-rc.1+build.7"),
        ("v1.2",           "v2.0.0", "v1.3.0", "v1.2.1", "v1.2.0-rc.1"),
        ("v2.0.0-beta.2",  "v3.0.0", "v2.1.0", "v2.0.0", "v2.0.0-rc.1"),
    ]
    STEPS = [("--major",), ("--minor",), ("--patch",), ("--prerelease", "rc.1")]

    def test_examples_table(self):
        for row_index, (latest, *expected) in enumerate(self.ROWS):
            for step_index, step in enumerate(self.STEPS):
                with self.subTest(latest=latest, step=step):
                    repo = self.make_repo(f"r{row_index}-{step_index}", tags=[latest])
                    status, err, _ = self.bump(*step, cwd=repo)
                    name = expected[step_index]
                    if name is None:
                        # The set-prerelease result names the latest tag itself.
                        self.assertEqual(status, 1)
                        self.assertEqual(err, START + BUMP +
                                         b"TS INFO creating tag tag=1.2.4-rc.1\n"
                                         b'TS ERROR error creating tag error="tag already exists"\n')
                        self.assertEqual(self.tags(repo), [latest])
                        continue
                    self.assertEqual(err, START + BUMP + self.made(repo, name, canonical_of(name)))
                    self.assertEqual(status, 0)
                    self.assertEqual(sorted(self.tags(repo)), sorted([latest, name]))

    def test_patch_then_prerelease_reads_the_new_tag(self):
        repo = self.make_repo(tags=["v1.2.3"])
        status, err, _ = self.bump("--patch", "--prerelease", "rc.1", cwd=repo)
        self.assertEqual(err, START + BUMP + self.made(repo, "v1.2.4", "1.2.4") +
                         self.made(repo, "v1.2.4-rc.1", "1.2.4-rc.1"))
        self.assertEqual(status, 0)

    def test_prerelease_texts_are_checked(self):
        repo = self.make_repo(tags=["v1.2.3"])
        for text, message in [("rc..1", "Invalid Prerelease string"),
                              ("rc.01", "Version segment starts with 0"),
                              ("rc_1", "Invalid Prerelease string")]:
            with self.subTest(text=text):
                status, err, _ = self.bump("--prerelease", text, cwd=repo)
                self.assertEqual(status, 1)
                self.assertEqual(err, START + BUMP + b"TS ERROR error setting prerelease tag "
                                 b'error="' + message.encode() + b'"\n')
        self.assertEqual(self.tags(repo), ["v1.2.3"])

    def test_prerelease_ending_in_lock_is_no_reference_name(self):
        repo = self.make_repo(tags=["v1.2.3"])
        status, err, _ = self.bump("--prerelease", "rc.lock", cwd=repo)
        self.assertEqual(status, 1)
        self.assertEqual(err, START + BUMP + b"TS INFO creating tag tag=1.2.3-rc.lock\n"
                         b'TS ERROR error creating tag error="invalid reference name"\n')
        self.assertEqual(self.tags(repo), ["v1.2.3"])

    def test_flag_group_writes_nothing(self):
        repo = self.make_repo(tags=["v1.2.3"])
        status, err, _ = self.bump("--patch", "--major=false", "--push", cwd=repo)
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith(
            START + b"Error: if any flags in the group [major minor patch] are set none of the "
            b"others can be; [major patch] were all set\n"), err)
        self.assertNotIn(b"bump called", err)
        self.assertEqual(self.tags(repo), ["v1.2.3"])

    def test_empty_prerelease_and_no_options_do_nothing(self):
        repo = self.make_repo(tags=["v1.2.3"])
        for args in [(), ("--prerelease", ""), ("now", "later")]:
            with self.subTest(args=args):
                status, err, out = self.bump(*args, cwd=repo)
                self.assertEqual((status, err, out), (0, START + BUMP, b""))
        self.assertEqual(self.tags(repo), ["v1.2.3"])


class LatestTagTest(TagCase):
    """Which tag counts as the latest, and names that are no versions."""

    def test_names_that_read(self):
        # Each tag alone, then the patch step shows how it was read.
        cases = [("v1.2.3", "v1.2.4"), ("1.2.3", "1.2.4"), ("v1.2", "v1.2.1"), ("1", "1.0.1"),
                 ("v2-beta", "v2.0.0"), ("v1.2.3-rc.1", "v1.2.3"),
                 ("1.0.0-alpha-1+build.5", "1.0.0"), ("1.2.3-0a", "1.2.3"),
                 ("1.2+meta", "1.2.1")]
        for index, (tag, patch) in enumerate(cases):
            with self.subTest(tag=tag):
                repo = self.make_repo(f"r{index}", tags=[tag])
                status, err, _ = self.bump("--patch", cwd=repo)
                self.assertEqual(err, START + BUMP + self.made(repo, patch, canonical_of(patch)))
                self.assertEqual(status, 0)

    def test_names_that_fail(self):
        repo = self.make_repo(tags=["v1.0.0"])
        head = self.rev(repo, "HEAD")
        # Names git lists (a name git refuses, as "1.2.3-x..y" or " 1.2.3", is
        # passed over: GitsViewTest).
        names = ["V1.2.3", "v1.2.3.4", "v01.2.3", "1.2.3-rc.01", "1.2.3-", "1.2.3+",
                 "1.2.3-x.+y", "release-1.0", "1.2.3@", "nightly"]
        for name in names:
            with self.subTest(name=name):
                self.write_loose_ref(repo, name, head)
                status, err, _ = self.bump("--patch", cwd=repo)
                self.assertEqual(status, 1)
                self.assertEqual(err, START + BUMP + b"TS ERROR error bumping patch tag "
                                 b'error="Invalid Semantic Version"\n')
                os.remove(os.path.join(repo, ".git", "refs", "tags", name))
        self.assertEqual(self.tags(repo), ["v1.0.0"])

    def test_number_beyond_64_bits(self):
        repo = self.make_repo(tags=["v1.0.0", "v1.2.99999999999999999999"])
        status, err, _ = self.bump("--minor", cwd=repo)
        self.assertEqual(status, 1)
        self.assertEqual(err, START + BUMP + b"TS ERROR error bumping minor tag "
                         b'error="Error parsing version segment: strconv.ParseUint: parsing '
                         b'\\"99999999999999999999\\": value out of range"\n')

    def test_precedence_not_text_order(self):
        for index, (tags, patch) in enumerate([
                (["v1.9.0", "v1.10.0"], "v1.10.1"),
                (["v1.0.0", "v1.0.0-rc.3"], "v1.0.1"),
                (["v1.2.3", "v1.9.9+build.7", "v1.10.0-rc.2", "v1.10.0-rc.10"], "v1.10.0"),
        ]):
            with self.subTest(tags=tags):
                repo = self.make_repo(f"r{index}", tags=tags)
                status, err, _ = self.bump("--patch", cwd=repo)
                self.assertEqual(err, START + BUMP + self.made(repo, patch, canonical_of(patch)))
                self.assertEqual(status, 0)

    def test_annotated_and_lightweight_count_alike(self):
        repo = self.make_repo(tags=["v1.0.0"])
        self.git("tag", "-a", "-m", "two", "v2.0.0", cwd=repo)
        status, err, _ = self.bump("--patch", cwd=repo)
        self.assertEqual(err, START + BUMP + self.made(repo, "v2.0.1", "2.0.1"))
        # The new tag is on HEAD's commit, not on the annotated tag.
        self.assertEqual(self.rev(repo, "v2.0.1^{}"), self.rev(repo, "HEAD"))

    def test_no_tags(self):
        for index, commit in enumerate([True, False]):
            with self.subTest(commit=commit):
                repo = self.make_repo(f"r{index}", commit=commit)
                status, err, _ = self.bump("--patch", cwd=repo)
                self.assertEqual(status, 1)
                self.assertEqual(err, START + BUMP + b"TS ERROR error bumping patch tag "
                                 b'error="no tags found in repository"\n')


class PackedRefsTest(TagCase):
    def test_tags_only_in_packed_refs(self):
        repo = self.make_repo(tags=["v1.9.0", "v1.10.0", "v1.2.3"])
        self.pack_refs(repo)
        status, err, _ = self.bump("--minor", cwd=repo)
        self.assertEqual(err, START + BUMP + self.made(repo, "v1.11.0", "1.11.0"))
        self.assertEqual(status, 0)

    def test_existing_packed_tag_is_not_replaced(self):
        repo = self.make_repo(tags=["v1.2.4-rc.1"])
        self.pack_refs(repo)
        before = self.rev(repo, "refs/tags/v1.2.4-rc.1")
        status, err, _ = self.bump("--prerelease", "rc.1", cwd=repo)
        self.assertEqual(status, 1)
        self.assertEqual(err, START + BUMP + b"TS INFO creating tag tag=1.2.4-rc.1\n"
                         b'TS ERROR error creating tag error="tag already exists"\n')
        self.assertEqual(self.rev(repo, "refs/tags/v1.2.4-rc.1"), before)

    def test_tag_both_loose_and_packed(self):
        repo = self.make_repo(tags=["v1.0.0", "v2.0.0"])
        self.pack_refs(repo)
        # v2.0.0 is now also loose, hiding its packed entry.
        self.write_loose_ref(repo, "v2.0.0", self.rev(repo, "HEAD"))
        status, err, _ = self.bump("--patch", "--prerelease", "rc.1", cwd=repo)
        self.assertEqual(err, START + BUMP + self.made(repo, "v2.0.1", "2.0.1") +
                         self.made(repo, "v2.0.1-rc.1", "2.0.1-rc.1"))
        self.assertEqual(status, 0)

    def test_ties_go_to_the_later_listed(self):
        """Loose tags are listed before packed ones, and of equal versions the later
        listed is the latest: its "v" decides the new tag's name."""
        rows = [
            # loose, packed, new tag
            (["v1.2.3"], ["1.2.3+ci"], "1.2.4"),
            (["1.2.3"], ["v1.2.3"], "v1.2.4"),
            (["1.2.3", "v1.2.3"], [], "v1.2.4"),
            # v1.2.3 is packed and loose; only the loose one counts, before 1.2.3.
            (["v1.2.3"], ["1.2.3", "v1.2.3"], "1.2.4"),
            # The greatest wins wherever it is listed.
            (["v1.9.0", "v1.10.0-rc.1"], ["v1.10.0", "v1.2.3"], "v1.10.1"),
        ]
        for index, (loose, packed, new) in enumerate(rows):
            with self.subTest(loose=loose, packed=packed):
                repo = self.make_repo(f"r{index}", tags=packed)
                if packed:
                    self.pack_refs(repo)
                head = self.rev(repo, "HEAD")
                for name in loose:
                    self.write_loose_ref(repo, name, head)
                status, err, _ = self.bump("--patch", cwd=repo)
                self.assertEqual(err, START + BUMP + self.made(repo, new, canonical_of(new)))
                self.assertEqual(status, 0)


class DiscoveryTest(TagCase):
    def test_from_a_deep_subdirectory(self):
        repo = self.make_repo(tags=["v0.1.0"])
        deep = os.path.join(repo, "a", "b", "c")
        os.makedirs(deep)
        status, err, _ = self.bump("--major", cwd=deep)
        self.assertEqual(err, START + BUMP + self.made(repo, "v1.0.0", "1.0.0"))

    def test_outside_any_repository(self):
        outside = os.path.join(self.tmp, "plain")
        os.makedirs(outside)
        status, err, _ = self.bump("--patch", cwd=outside)
        self.assertEqual(status, 1)
        self.assertEqual(err, START + BUMP + b"TS ERROR error bumping patch tag "
                         b'error="repository does not exist"\n')

    def test_git_file_without_gitdir_prefix(self):
        repo = self.make_repo(tags=["v1.0.0"])
        inner = os.path.join(repo, "inner")
        os.makedirs(inner)
        with open(os.path.join(inner, ".git"), "w") as f:
            f.write("gitdir:../.git\n")
        status, err, _ = self.bump("--patch", cwd=inner)
        self.assertEqual(status, 1)
        self.assertEqual(err, START + BUMP + b"TS ERROR error bumping patch tag "
                         b'error=".git file has no gitdir:  prefix"\n')

    def test_submodule_is_its_own_repository(self):
        lib = self.make_repo("lib", tags=["v0.3.0"])
        app = self.make_repo("app", tags=["v5.0.0"])
        self.git("-c", "protocol.file.allow=always", "submodule", "add", "-q", lib, "sub", cwd=app)
        sub = os.path.join(app, "sub")
        with open(os.path.join(sub, ".git")) as f:
            self.assertTrue(f.read().startswith("gitdir: ../.git/modules/sub"))
        self.git("config", "user.name", "Ann Example", cwd=sub)
        self.git("config", "user.email", "ann@example.com", cwd=sub)
        status, err, _ = self.bump("--patch", cwd=sub)
        self.assertEqual(err, START + BUMP + self.made(sub, "v0.3.1", "0.3.1"))
        self.assertEqual(status, 0)
        self.assertEqual(self.tags(app), ["v5.0.0"])
        self.assertEqual(self.rev(sub, "v0.3.1^{}"), self.rev(sub, "HEAD"))

    def test_linked_worktree_uses_the_shared_tags(self):
        repo = self.make_repo(tags=["v1.4.0"])
        worktree = os.path.join(self.tmp, "wt")
        self.git("worktree", "add", "-q", "-b", "feature", worktree, cwd=repo)
        self.git("commit", "-q", "--allow-empty", "-m", "feature work", cwd=worktree)
        status, err, _ = self.bump("--minor", cwd=worktree)
        self.assertEqual(err, START + BUMP + self.made(repo, "v1.5.0", "1.5.0"))
        self.assertEqual(status, 0)
        # Made on the worktree's HEAD and visible from the main working tree.
        self.assertEqual(self.rev(repo, "v1.5.0^{}"), self.rev(worktree, "HEAD"))
        self.assertNotEqual(self.rev(repo, "v1.5.0^{}"), self.rev(repo, "HEAD"))


class CreationTest(TagCase):
    def tag_object(self, repo, name):
        return self.git("cat-file", "-p", "refs/tags/" + name, cwd=repo).stdout

    def test_tag_object_with_local_offset(self):
        for zone, offset in [("America/New_York", "-0500"), ("Europe/Berlin", "+0100"),
                             ("Asia/Kolkata", "+0530")]:
            with self.subTest(zone=zone):
                repo = self.make_repo("r-" + zone.replace("/", "-"), tags=["v1.2.3"])
                self.git("config", "user.name", "Bea Tagger", cwd=repo)
                self.git("config", "user.email", "bea@example.org", cwd=repo)
                # A winter date, so the offsets above hold.
                self.git("commit", "-q", "--allow-empty", "-m", "second", cwd=repo)
                before = int(time.time())
                status, _, _ = self.bump("--patch", cwd=repo, env=self.env(TZ=zone))
                after = int(time.time())
                self.assertEqual(status, 0)
                text = self.tag_object(repo, "v1.2.4")
                match = re.fullmatch(
                    r"object ([0-9a-f]{40})\ntype commit\ntag v1\.2\.4\n"
                    r"tagger Bea Tagger <bea@example\.org> (\d+) ([+-]\d{4})\n\nv1\.2\.4\n", text)
                self.assertIsNotNone(match, text)
                self.assertEqual(match.group(1), self.rev(repo, "HEAD"))
                self.assertTrue(before <= int(match.group(2)) <= after)
                self.assertEqual(match.group(3), self.expected_offset(zone, int(match.group(2))))
                self.assertEqual(match.group(3), offset) if self.is_winter() else None
                # A loose object and a loose reference naming it.
                tag_id = self.rev(repo, "refs/tags/v1.2.4")
                ref_file = os.path.join(repo, ".git", "refs", "tags", "v1.2.4")
                with open(ref_file) as f:
                    self.assertEqual(f.read(), tag_id + "\n")
                self.assertTrue(os.path.isfile(
                    os.path.join(repo, ".git", "objects", tag_id[:2], tag_id[2:])))

    @staticmethod
    def expected_offset(zone, when):
        out = subprocess.run(["date", "-d", f"@{when}", "+%z"], env={"TZ": zone},
                             capture_output=True, text=True, check=True).stdout.strip()
        return out

    @staticmethod
    def is_winter():
        return time.gmtime().tm_mon in (12, 1, 2)

    def test_detached_head(self):
        repo = self.make_repo(tags=["v1.2.3"])
        first = self.rev(repo, "HEAD")
        self.git("commit", "-q", "--allow-empty", "-m", "second", cwd=repo)
        self.git("checkout", "-q", "--detach", first, cwd=repo)
        status, err, _ = self.bump("--patch", cwd=repo)
        self.assertEqual(err, START + BUMP + self.made(repo, "v1.2.4", "1.2.4"))
        self.assertEqual(self.rev(repo, "v1.2.4^{}"), first)

    def test_unborn_branch(self):
        repo = self.make_repo(tags=["v1.2.3"])
        self.git("checkout", "-q", "--orphan", "fresh", cwd=repo)
        status, err, _ = self.bump("--patch", cwd=repo)
        self.assertEqual(status, 1)
        self.assertEqual(err, START + BUMP + b"TS ERROR error creating tag "
                         b'error="reference not found"\n')
        self.assertEqual(self.tags(repo), ["v1.2.3"])

    def test_head_names_no_commit(self):
        repo = self.make_repo(tags=["v1.2.3"])
        tree = self.rev(repo, "HEAD^{tree}")
        for target in [tree, "0123456789abcdef0123456789abcdef01234567"]:
            with self.subTest(target=target):
                with open(os.path.join(repo, ".git", "HEAD"), "w") as f:
                    f.write(target + "\n")
                status, err, _ = self.bump("--patch", cwd=repo)
                self.assertEqual(status, 1)
                self.assertEqual(err, START + BUMP + b"TS ERROR error creating tag "
                                 b'error="object not found"\n')
                self.assertEqual(self.tags(repo), ["v1.2.3"])

    def test_unset_email(self):
        repo = self.make_repo(tags=["v1.2.3"])
        self.git("config", "--unset", "user.email", cwd=repo)
        status, err, _ = self.bump("--patch", "--push", cwd=repo)
        self.assertEqual(status, 1)
        self.assertEqual(err, START + BUMP + b"TS ERROR error creating tag "
                         b'error="exit status 1"\n')
        self.assertEqual(self.tags(repo), ["v1.2.3"])

    def test_missing_git(self):
        repo = self.make_repo(tags=["v1.2.3"])
        empty = os.path.join(self.tmp, "empty-bin")
        os.makedirs(empty)
        status, err, _ = self.bump("--patch", cwd=repo, env=self.env(PATH=empty))
        self.assertEqual(status, 1)
        self.assertEqual(err, START + BUMP + b"TS ERROR error creating tag "
                         b'error="exec: \\"git\\": executable file not found in $PATH"\n')
        self.assertEqual(self.tags(repo), ["v1.2.3"])

    def test_unreadable_packed_refs(self):
        repo = self.make_repo(tags=["v1.2.3"])
        self.pack_refs(repo)
        packed = os.path.join(repo, ".git", "packed-refs")
        os.chmod(packed, 0o600)
        os.chmod(self.home, 0o777)
        shutil.rmtree(os.path.join(self.home, ".local"))
        self.run_tarnwick("version", user="nobody")  # the data directory, as nobody
        # The repository is root's: nobody may use it only once it is named safe.
        self.git("config", "--global", "--add", "safe.directory", repo, cwd=self.tmp)
        result = self.run_tarnwick("tag", "bump", "--patch", cwd=repo, user="nobody")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(mask(result.stderr), START + BUMP + b"TS ERROR error bumping patch tag "
                         b'error="open ' + packed.encode() + b': permission denied"\n')


class ConcurrentCreationTest(TagCase):
    def test_simultaneous_runs_never_replace_a_tag(self):
        repo = self.make_repo(tags=["v1.2.3"])
        runs = 6
        envs = []
        for index in range(runs):
            home = os.path.join(self.tmp, f"home{index}")
            os.makedirs(home)
            envs.append(self.env(HOME=home))
            self.run_tarnwick("version", env=envs[-1])
        procs = [subprocess.Popen([BIN, "tag", "bump", "--prerelease", "rc.1"],
                                  cwd=repo, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                 for env in envs]
        results = [(p.wait(), mask(p.stderr.read())) for p in procs]
        for p in procs:
            p.stderr.close()
        winners = [err for status, err in results if status == 0]
        self.assertEqual(len(winners), 1, results)
        created = re.search(rb'tag created tag="([0-9a-f]{40}) refs/tags/v1.2.3-rc.1"',
                            winners[0])
        self.assertIsNotNone(created, winners[0])
        # The reference names the object of the run that reported success.
        self.assertEqual(self.rev(repo, "refs/tags/v1.2.3-rc.1"), created.group(1).decode())
        for status, err in results:
            if status != 0:
                # A loser finds the tag, or waits out the winner's lock and
                # then finds it.
                self.assertEqual(status, 1)
                self.assertTrue(err.endswith(
                    b'TS ERROR error creating tag error="tag already exists"\n'), err)


class PushTest(TagCase):
    def test_push_to_origin(self):
        repo = self.make_repo(tags=["v1.2.3"])
        origin = self.bare_origin(repo)
        status, err, _ = self.bump("--patch", "--push", cwd=repo)
        self.assertEqual(status, 0, err)
        expected = START + BUMP + self.made(repo, "v1.2.4", "1.2.4")
        self.assertTrue(err.startswith(expected), err)
        # What follows is git's own report of the push.
        self.assertIn(b" * [new tag]         v1.2.4 -> v1.2.4\n", err[len(expected):])
        self.assertEqual(self.tags(origin), ["v1.2.4"])
        self.assertEqual(self.rev(origin, "refs/tags/v1.2.4"), self.rev(repo, "refs/tags/v1.2.4"))

    def test_prerelease_alone_is_pushed(self):
        repo = self.make_repo(tags=["v1.2.3"])
        origin = self.bare_origin(repo)
        status, err, _ = self.bump("--prerelease", "rc.1", "--push", cwd=repo)
        self.assertEqual(status, 0, err)
        self.assertEqual(self.tags(origin), ["v1.2.3-rc.1"])

    def test_rejected_push_keeps_the_local_tag(self):
        repo = self.make_repo(tags=["v1.2.3"])
        origin = self.bare_origin(repo, hook="echo 'tags are frozen' >&2; exit 1")
        status, err, _ = self.bump("--patch", "--push", "--hd", "api", cwd=repo)
        self.assertEqual(status, 1)
        expected = START + BUMP + self.made(repo, "v1.2.4", "1.2.4")
        self.assertTrue(err.startswith(expected), err)
        rest = err[len(expected):]
        self.assertRegex(rest, rb"remote: tags are frozen *\n")
        self.assertIn(b"[remote rejected] v1.2.4 -> v1.2.4 (pre-receive hook declined)", rest)
        self.assertTrue(rest.endswith(b'TS ERROR error pushing tag error="exit status 1"\n'),
                        rest)
        self.assertEqual(self.tags(origin), [])
        self.assertIn("v1.2.4", self.tags(repo))

    def test_no_origin(self):
        repo = self.make_repo(tags=["v1.2.3"])
        status, err, _ = self.bump("--patch", "--push", cwd=repo)
        self.assertEqual(status, 1)
        self.assertTrue(err.endswith(b'TS ERROR error pushing tag error="exit status 128"\n'),
                        err)
        self.assertIn(b"'origin' does not appear to be a git repository", err)

    def test_push_without_a_new_tag(self):
        repo = self.make_repo(tags=["v1.2.3"])
        status, err, _ = self.bump("--push", "--hd", "api", cwd=repo)
        self.assertEqual(status, 1)
        self.assertEqual(err, START + BUMP + b"TS ERROR no latest tag to push\n")


class DeployFolderTest(TagCase):
    def test_hd_without_a_new_tag(self):
        repo = self.make_repo(tags=["v1.2.3"])
        velmora = os.path.join(repo, ".velmora", "api")
        os.makedirs(velmora)
        deploy = os.path.join(velmora, "deploy.yaml")
        with open(deploy, "w") as f:
            f.write("image:\n  tag: v1.2.3\n")
        status, err, _ = self.bump("--hd", "api", cwd=repo)
        self.assertEqual(status, 1)
        self.assertEqual(err, START + BUMP + b"TS ERROR no tag created to write into the deploy "
                         b"file parent_folder=api\n")
        with open(deploy) as f:
            self.assertEqual(f.read(), "image:\n  tag: v1.2.3\n")


class GitsViewTest(TagCase):
    """The tags git lists and the warnings it gives, in the same repository."""

    def git_listing(self, repo):
        """(names `git tag --list` prints, sorted; its warnings, sorted)."""
        said = self.git("tag", "--list", cwd=repo)
        warnings = sorted(line[len("warning: "):] for line in said.stderr.splitlines()
                          if line.startswith("warning: "))
        return sorted(said.stdout.split()), warnings

    def test_references_git_passes_over(self):
        repo = self.make_repo(tags=["v1.2.3"])
        head = self.rev(repo, "HEAD")
        tags_dir = os.path.join(self.git_dir(repo), "refs", "tags")
        loose = {
            "v9.0.0": "",  # left by a crash: empty
            "v8.0.0": "garbage\n",
            "v7.0.0": "0" * 40 + "\n",
            "v6.0.0": "ref: refs/tags/nowhere\n",  # dangling: passed over silently
            "v5.0.0": " " + head + "\n",
            ".DS_Store": "Bud1\n",
            ".v1.2.3.swp": "b0VIM\n",
            "v4.0.0~": head + "\n",  # an editor's backup: a name git refuses
            "v3.0.0.lock": head + "\n",
            "1.2.3-x..y": head + "\n",
        }
        for name, content in loose.items():
            with open(os.path.join(tags_dir, name), "w") as f:
                f.write(content)
        with open(os.path.join(self.git_dir(repo), "packed-refs"), "w") as f:
            f.write(f"# pack-refs with: peeled fully-peeled sorted \n{head} refs/tags/ v9.9.9\n"
                    f"{head} refs/tags/v9.0.0\n")
        names, warnings = self.git_listing(repo)
        self.assertEqual(names, ["v1.2.3"])
        status, err, _ = self.bump("--patch", cwd=repo)
        self.assertEqual(status, 0, err)
        warn = b"TS WARN "
        expected = [b'ignoring ref with broken name ref=refs/tags/1.2.3-x..y',
                    b'ignoring ref with broken name ref=refs/tags/v4.0.0~',
                    b"ignoring broken ref ref=refs/tags/v5.0.0",
                    b"ignoring broken ref ref=refs/tags/v7.0.0",
                    b"ignoring broken ref ref=refs/tags/v8.0.0",
                    b"ignoring broken ref ref=refs/tags/v9.0.0",
                    b'ignoring ref with broken name ref="refs/tags/ v9.9.9"']
        self.assertEqual(err, START + BUMP + b"".join(warn + line + b"\n" for line in expected) +
                         self.made(repo, "v1.2.4", "1.2.4"))
        # The same warnings as git's, and the tag git's own pipeline would make.
        ours = sorted(line.replace(b" ref=", b" ").replace(b'"', b"").decode()
                      for line in expected)
        self.assertEqual(ours, warnings)
        self.assertEqual(self.git("tag", "--sort=-v:refname", cwd=repo).stdout.split()[0],
                         "v1.2.4")

    def test_loose_file_gone_before_it_is_read(self):
        # A file listed, then packed by git before it is read (strace fails its
        # open as a vanished file does): its packed record counts.
        if subprocess.run(["strace", "-o", "/dev/null", "true"], capture_output=True,
                          check=False).returncode != 0:
            self.skipTest("strace cannot trace here (no ptrace)")
        repo = self.make_repo(tags=["v1.2.3", "v2.0.0"])
        self.git("pack-refs", "--all", cwd=repo)
        self.write_loose_ref(repo, "v2.0.0", self.rev(repo, "HEAD"))
        run = subprocess.run(["strace", "-o", "/dev/null", "-P",
                              os.path.join(self.git_dir(repo), "refs", "tags", "v2.0.0"),
                              "-e", "inject=openat:error=ENOENT", BIN, "tag", "bump", "--patch"],
                             # LeakSanitizer cannot run under a tracer.
                             cwd=repo, env=self.env(ASAN_OPTIONS="detect_leaks=0"),
                             stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=60)
        self.assertEqual(mask(run.stderr), START + BUMP + self.made(repo, "v2.0.1", "2.0.1"))


class IdentityTest(TagCase):
    """The tagger line as `git tag -a` writes it for the same configuration."""

    @staticmethod
    def tagger(text):
        line = next(line for line in text.splitlines() if line.startswith("tagger "))
        return re.sub(r" \d+ [+-]\d{4}$", "", line)

    def test_names_and_addresses_as_git_builds_them(self):
        rows = [
            ("Jane Doe.", "jane@example.com"),
            ('"Jane Doe"', "jane@example.com"),
            ("Jane <Doe>", "<jane@example.com>"),
            ("Ja\nne", "jane\n@example.com"),
            (" ;Jane; ", " jane@example.com, "),
            ("Jane", ""),
            ("J\u00f6rg", "j\u00f6rg@example.com"),
        ]
        for index, (name, email) in enumerate(rows):
            with self.subTest(name=name, email=email):
                repo = self.make_repo(f"r{index}", tags=["v1.2.3"])
                self.git("config", "user.name", name, cwd=repo)
                self.git("config", "user.email", email, cwd=repo)
                by_git = os.path.join(self.tmp, f"git{index}")
                shutil.copytree(repo, by_git, symlinks=True)
                made = self.git_tag_as_user(by_git)
                self.assertEqual(made.returncode, 0, made.stderr)
                status, err, _ = self.bump("--patch", cwd=repo)
                self.assertEqual(err, START + BUMP + self.made(repo, "v1.2.4", "1.2.4"))
                ours = self.git("cat-file", "-p", "v1.2.4", cwd=repo).stdout
                git = self.git("cat-file", "-p", "v1.2.4", cwd=by_git).stdout
                self.assertEqual(self.tagger(ours), self.tagger(git))
                self.assert_fsck_strict(repo)

    def test_names_git_refuses(self):
        for index, name in enumerate(["...", "<>"]):
            with self.subTest(name=name):
                repo = self.make_repo(f"r{index}", tags=["v1.2.3"])
                self.git("config", "user.name", name, cwd=repo)
                said = self.git_tag_as_user(repo)
                self.assertNotEqual(said.returncode, 0)
                objects = os.path.join(self.git_dir(repo), "objects")
                before = sorted(os.path.join(d, f) for d, _, fs in os.walk(objects) for f in fs)
                status, err, _ = self.bump("--patch", cwd=repo)
                self.assertEqual(status, 1)
                words = git_words(said.stderr)
                self.assertEqual(err, START + BUMP + b'TS ERROR error creating tag error="' +
                                 words.encode() + b'"\n')
                after = sorted(os.path.join(d, f) for d, _, fs in os.walk(objects) for f in fs)
                self.assertEqual(after, before)
                self.assertEqual(self.tags(repo), ["v1.2.3"])


class SameRepositoryAsGitTest(TagCase):
    """The repository tagged is the one the git started by the run (git config,
    git push) acts on, as git's own search finds it."""

    def two_repos(self):
        """"here" (the working directory, user Ann, tag v1.2.3) and "there" (user
        Bea, tag v5.0.0, a bare origin)."""
        here = self.make_repo("here", tags=["v1.2.3"])
        there = self.make_repo("there", tags=["v5.0.0"])
        self.git("config", "user.name", "Bea Other", cwd=there)
        return here, there, self.bare_origin(there)

    def test_git_dir_names_the_repository(self):
        here, there, origin = self.two_repos()
        for value in [os.path.join(there, ".git"), os.path.relpath(os.path.join(there, ".git"),
                                                                    here)]:
            with self.subTest(GIT_DIR=value):
                status, err, _ = self.bump("--patch", "--push", cwd=here,
                                           env=self.env(GIT_DIR=value))
                self.assertEqual(status, 0, err)
                self.assertEqual(self.tags(here), ["v1.2.3"])
                made = self.tags(there)[-1]
                self.assertTrue(err.startswith(START + BUMP + self.made(there, made, made[1:])),
                                err)
                self.assertIn(made, self.tags(origin))
                body = self.git("cat-file", "-p", made, cwd=there).stdout
                self.assertIn("tagger Bea Other <ann@example.com> ", body)

    def test_bare_repository_in_a_work_tree(self):
        top = self.make_repo("top", tags=["v1.2.3"])
        inner = os.path.join(top, "inner.git")
        self.git("clone", "-q", "--bare", top, inner, cwd=self.tmp)
        self.git("tag", "v5.0.0", cwd=inner)
        self.git("config", "user.name", "Bea Other", cwd=inner)
        self.git("config", "user.email", "bea@example.com", cwd=inner)
        start = os.path.join(inner, "refs", "tags")
        status, err, _ = self.bump("--patch", cwd=start)
        self.assertEqual(err, START + BUMP + self.made(inner, "v5.0.1", "5.0.1"))
        self.assertEqual(self.tags(top), ["v1.2.3"])
        self.assertIn("tagger Bea Other <bea@example.com> ",
                      self.git("cat-file", "-p", "v5.0.1", cwd=inner).stdout)
        # Unless the user's own configuration allows only bare repositories that
        # GIT_DIR names; the repository's own configuration cannot say so.
        self.git("config", "safe.bareRepository", "explicit", cwd=inner)
        status, err, _ = self.bump("--patch", cwd=start)
        self.assertEqual(err, START + BUMP + self.made(inner, "v5.0.2", "5.0.2"))
        self.git("config", "--global", "safe.bareRepository", "explicit", cwd=self.tmp)
        refused = self.git("rev-parse", "--git-dir", cwd=start, check=False)
        self.assertIn(f"cannot use bare repository '{inner}'", refused.stderr)
        status, err, _ = self.bump("--patch", cwd=start)
        self.assertEqual(err, START + BUMP + b'TS ERROR error bumping patch tag error="cannot use '
                         b"bare repository '" + inner.encode() +
                         b"' (safe.bareRepository is 'explicit')\"\n")
        status, err, _ = self.bump("--patch", cwd=start, env=self.env(GIT_DIR=inner))
        self.git("config", "--global", "--unset", "safe.bareRepository", cwd=self.tmp)
        self.assertEqual(err, START + BUMP + self.made(inner, "v5.0.3", "5.0.3"))

    def test_ceiling_and_work_tree(self):
        here, there, _ = self.two_repos()
        deep = os.path.join(here, "a", "b")
        os.makedirs(deep)
        rows = [
            ({"GIT_CEILING_DIRECTORIES": here}, None),
            ({"GIT_CEILING_DIRECTORIES": os.path.join(self.tmp, "elsewhere") + ":" +
              os.path.dirname(here)}, "v1.2.4"),
            ({"GIT_WORK_TREE": there}, "v1.2.4"),
        ]
        for extra, made in rows:
            with self.subTest(extra=extra):
                env = self.env(**extra)
                git_sees = subprocess.run(["git", "rev-parse", "--git-dir"], cwd=deep, env=env,
                                          stdin=subprocess.DEVNULL, capture_output=True)
                self.assertEqual(git_sees.returncode == 0, made is not None)
                status, err, _ = self.bump("--patch", cwd=deep, env=env)
                if made is None:
                    self.assertEqual(err, START + BUMP + b"TS ERROR error bumping patch tag "
                                     b'error="repository does not exist"\n')
                    continue
                self.assertEqual(err, START + BUMP + self.made(here, made, made[1:]))
                self.git("tag", "-d", made, cwd=here)
                self.assertEqual(self.tags(there), ["v5.0.0"])

    def test_file_system_boundary(self):
        # A file system mounted inside the work tree, in a mount namespace of its
        # own, so that nothing stays mounted whatever happens.
        here = self.make_repo("here", tags=["v1.2.3"])
        mount = os.path.join(here, "mnt")
        os.makedirs(mount)
        script = ('mount -t tmpfs none "$1" && mkdir "$1/sub" && cd "$1/sub" && '
                  'git rev-parse --git-dir >/dev/null 2>&1; echo "git=$?"; '
                  'shift; "$@" 2>&1; echo "status=$?"')
        probe = subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs none /mnt"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here: " + probe.stderr.decode().strip())
        for across, made in [(None, None), ("true", "v1.2.4")]:
            with self.subTest(GIT_DISCOVERY_ACROSS_FILESYSTEM=across):
                run = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", mount, BIN,
                                      "tag", "bump", "--patch"],
                                     env=self.env(GIT_DISCOVERY_ACROSS_FILESYSTEM=across),
                                     stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                out = mask(run.stdout)
                if made is None:
                    self.assertEqual(out, b"git=128\n" + START + BUMP +
                                     b'TS ERROR error bumping patch tag error="repository does '
                                     b'not exist"\nstatus=1\n')
                else:
                    self.assertEqual(out, b"git=0\n" + START + BUMP +
                                     self.made(here, made, made[1:]) + b"status=0\n")


GIT_TEMPORARY_FILE_RACE = b'error="unable to create temporary file: No such file or directory"'


class GcBesideBumpsTest(TagCase):
    """git gc and git repack -ad run over and over while tags are bumped: every
    bump succeeds, as git's own commands do (once git's own race with repack is
    run again, see below), and nothing is lost. TARNWICK_SOAK sets how many bumps
    (the slow soak); a few otherwise."""

    def test_bumps_while_git_repacks(self):
        repo = self.make_repo(tags=["v1.0.0"])
        for i in range(20):
            self.git("commit", "-q", "--allow-empty", "-m", f"c{i}", cwd=repo)
            self.git("tag", f"v0.{i}.0", cwd=repo)
        bumps = int(os.environ.get("TARNWICK_SOAK", "6"))
        stop = os.path.join(self.tmp, "stop")
        loop = subprocess.Popen(
            ["sh", "-c", f'while [ ! -e "{stop}" ]; do git gc --quiet; '
                         'git repack -adq; git pack-refs --all; done'],
            cwd=repo, env=self.env(), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for i in range(bumps):
                name = f"v1.0.{i + 1}"
                for attempt in range(3):
                    status, err, _ = self.bump("--patch", cwd=repo)
                    # git's own race, in the object writing that git tag -a uses
                    # too: repack's
                    # prune-packed can remove the object directory that git has
                    # just made for the new tag object, before git creates its
                    # temporary file in it. Nothing is made then; the bump is
                    # run again.
                    if status == 0 or GIT_TEMPORARY_FILE_RACE not in err:
                        break
                    self.assertNotIn(name, self.tags(repo))
                self.assertEqual(status, 0, err)
                self.assertTrue(err.endswith(b"TS INFO latest tag latest=1.0." +
                                             str(i + 1).encode() + b"\n"), err)
        finally:
            open(stop, "w").close()
            loop.wait(timeout=120)
        self.assertIn(name, self.tags(repo))
        self.assert_fsck_strict(repo)


if __name__ == "__main__":
    unittest.main()
