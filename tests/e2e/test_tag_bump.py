import os
import re
import shutil
import subprocess
import time
import unittest

from harness import BIN, mask
from tag_fixtures import START, TagCase, canonical_of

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


if __name__ == "__main__":
    unittest.main()
