"""`tag bump` on repositories whose object database git reads in its own way:
alternates under many names or naming no directory, a damaged HEAD commit, a
reference lock left behind or held by a run that a signal ends. git writes the
tag and reads the objects, so each case is held to what git itself says in the
same place, and git checks what the run left behind."""

import glob
import os
import shutil
import signal
import subprocess
import time
import unittest

from harness import BIN
from tag_fixtures import START, TagCase, git_words

BUMP = b"TS INFO bump called\n"


class ObjectsCase(TagCase):
    def fsck(self, repo):
        """`git fsck` of `repo`: (exit status, its report)."""
        result = self.git("fsck", "--no-dangling", cwd=repo, check=False)
        return result.returncode, result.stdout + result.stderr

    def object_files(self, repo):
        """Every file below objects/, so that a refused run is seen to write none."""
        root = os.path.join(self.git_dir(repo), "objects")
        return sorted(os.path.relpath(os.path.join(d, f), root)
                      for d, _, files in os.walk(root) for f in files)

    def refused(self, repo, error):
        """Runs tag bump --patch and checks that it fails with `error` (bytes)
        and writes nothing."""
        before = self.object_files(repo)
        status, err, _ = self.bump("--patch", cwd=repo)
        self.assertEqual(status, 1)
        self.assertEqual(err, START + BUMP + b"TS ERROR error creating tag error=" + error + b"\n")
        self.assertEqual(self.tags(repo), ["v1.2.3"])
        self.assertEqual(self.object_files(repo), before)


class AlternatesTest(ObjectsCase):
    def borrowing_repo(self):
        """A repository "work" whose objects are all in "base" (git clone --shared)."""
        base = self.make_repo("base", tags=["v1.2.3"])
        work = os.path.join(self.tmp, "work")
        self.git("clone", "-q", "--shared", base, work, cwd=self.tmp)
        self.git("config", "user.name", "Ann Example", cwd=work)
        self.git("config", "user.email", "ann@example.com", cwd=work)
        self.assertEqual(self.object_files(work), ["info/alternates"])
        return base, work

    def alternates(self, repo):
        return os.path.join(self.git_dir(repo), "objects", "info", "alternates")

    def test_one_directory_under_many_names(self):
        base, work = self.borrowing_repo()
        objects = os.path.join(base, ".git", "objects")
        links = os.path.join(self.tmp, "links")
        os.makedirs(links)
        lines = []
        for i in range(20):
            link = os.path.join(links, f"l{i}")
            os.symlink(objects, link)
            lines.append([link, link + "/", os.path.join(links, ".", f"l{i}"),
                          os.path.join(links, "..", "links", f"l{i}"),
                          os.path.relpath(link, os.path.join(work, ".git", "objects"))][i % 5])
        # Every name leads to base, whose own alternates names them all again.
        for repo in (work, base):
            with open(self.alternates(repo), "w") as f:
                f.write("\n".join(lines) + "\n")
        status, err, _ = self.bump("--patch", cwd=work)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, START + BUMP + self.made(work, "v1.2.4", "1.2.4"))
        self.assertEqual(self.rev(work, "v1.2.4^{}"), self.rev(work, "HEAD"))
        self.assertEqual(self.fsck(work)[0], 0)

    def test_lines_naming_no_directory_are_passed_over(self):
        base, work = self.borrowing_repo()
        plain = os.path.join(self.tmp, "plain")
        open(plain, "w").close()
        dangling = os.path.join(self.tmp, "dangling")
        os.symlink("nowhere", dangling)
        objects = os.path.join(base, ".git", "objects")
        with open(self.alternates(work), "w") as f:
            f.write(f"# borrowed\n\n/nonexistent\n{plain}\n{dangling}\n{objects}\n")
        git_says = self.git("cat-file", "-t", "HEAD", cwd=work)
        self.assertEqual(git_says.stdout, "commit\n")
        complaints = git_says.stderr.splitlines()
        self.assertEqual(len(complaints), 3)
        status, err, _ = self.bump("--patch", cwd=work)
        self.assertEqual(status, 0, err)
        # git's own complaints, as git writes them, come whole among the lines
        # of the run, which are as ever.
        lines = err.decode().splitlines(keepends=True)
        ours = "".join(line for line in lines if line.rstrip("\n") not in complaints)
        self.assertEqual(ours.encode(), START + BUMP + self.made(work, "v1.2.4", "1.2.4"))
        self.assertEqual(sorted(set(line.rstrip("\n") for line in lines) & set(complaints)),
                         sorted(complaints))
        self.assertEqual(self.fsck(work)[0], 0)


class DamagedCommitTest(ObjectsCase):
    def repo_with_commits(self):
        """v1.2.3 on the first of four commits with long, nearly equal messages,
        which git stores as deltas of each other once packed."""
        repo = self.make_repo(tags=["v1.2.3"])
        for i in range(3):
            message = "".join(f"{n}\n" for n in range(400)) + f"{i}\n"
            self.git("commit", "-q", "--allow-empty", "-m", message, cwd=repo)
        return repo

    def loose_path(self, repo, oid):
        return os.path.join(self.git_dir(repo), "objects", oid[:2], oid[2:])

    def test_commit_stored_any_way_git_stores_one(self):
        stores = {
            "loose": [],
            "offset deltas": [["repack", "-q", "-a", "-d", "-f", "--window=50", "--depth=50"]],
            "reference deltas": [["-c", "repack.useDeltaBaseOffset=false", "repack", "-q", "-a",
                                  "-d", "-f", "--window=50", "--depth=50"]],
        }
        for name, commands in stores.items():
            with self.subTest(store=name):
                repo = self.repo_with_commits()
                for command in commands:
                    self.git(*command, cwd=repo)
                # git keeps the newest commit whole and the older ones as deltas.
                self.git("checkout", "-q", "--detach", "HEAD~1", cwd=repo)
                if commands:
                    # HEAD's commit is stored as a delta of another.
                    packs = glob.glob(os.path.join(self.git_dir(repo), "objects/pack/*.idx"))
                    listing = self.git("verify-pack", "-v", *packs, cwd=repo).stdout
                    head = self.rev(repo, "HEAD")
                    self.assertEqual(next(len(line.split()) for line in listing.splitlines()
                                          if line.startswith(head)), 7, listing)
                status, err, _ = self.bump("--patch", cwd=repo)
                self.assertEqual(err, START + BUMP + self.made(repo, "v1.2.4", "1.2.4"))
                self.assertEqual(self.rev(repo, "v1.2.4^{}"), self.rev(repo, "HEAD"))
                self.assertEqual(self.fsck(repo)[0], 0)
                shutil.rmtree(repo)

    def test_damaged_commit_is_refused(self):
        def cut_loose(repo, oid):
            path = self.loose_path(repo, oid)
            os.chmod(path, 0o644)
            with open(path, "r+b") as f:
                f.truncate(30)

        def other_content(repo, oid):
            other = self.rev(repo, "HEAD~1")
            path = self.loose_path(repo, oid)
            os.chmod(path, 0o644)
            shutil.copyfile(self.loose_path(repo, other), path)

        def damaged_pack_entry(repo, oid):
            self.git("repack", "-q", "-a", "-d", cwd=repo)
            pack = glob.glob(os.path.join(self.git_dir(repo), "objects", "pack", "*.pack"))[0]
            listing = self.git("verify-pack", "-v", pack[:-5] + ".idx", cwd=repo).stdout
            offset = next(int(line.split()[4]) for line in listing.splitlines()
                          if line.startswith(oid))
            os.chmod(pack, 0o644)
            with open(pack, "r+b") as f:
                f.seek(offset + 8)
                f.write(b"\xff\xff\xff\xff")

        for damage in [cut_loose, other_content, damaged_pack_entry]:
            with self.subTest(damage=damage.__name__):
                repo = self.repo_with_commits()
                oid = self.rev(repo, "HEAD")
                damage(repo, oid)
                self.assertNotEqual(self.fsck(repo)[0], 0)
                # git's own words for the commit, as it reads it whole.
                said = self.git("rev-parse", "--verify", "--quiet", oid + "^{commit}", cwd=repo,
                                check=False)
                self.assertNotEqual(said.returncode, 0)
                words = git_words(said.stderr)
                self.assertIsNotNone(words, said.stderr)
                quoted = b'"' + words.encode().replace(b'"', b'\\"') + b'"'
                self.refused(repo, quoted)
                shutil.rmtree(repo)


class LockTest(ObjectsCase):
    def test_lock_left_behind_is_named(self):
        repo = self.make_repo(tags=["v1.2.3"])
        # No waiting: git's own setting for how long a reference lock is waited for.
        self.git("config", "core.filesRefLockTimeout", "0", cwd=repo)
        lock = os.path.join(self.git_dir(repo), "refs", "tags", "v1.2.4.lock")
        with open(lock, "w") as f:
            f.write("left behind\n")
        status, err, _ = self.bump("--patch", cwd=repo)
        self.assertEqual(status, 1)
        self.assertEqual(err, START + BUMP + b"TS INFO creating tag tag=1.2.4\n"
                         b'TS ERROR error creating tag error="' + lock.encode() +
                         b' exists: another run is creating this tag, or remove it"\n')
        with open(lock) as f:
            self.assertEqual(f.read(), "left behind\n")
        self.assertEqual(self.tags(repo), ["v1.2.3"])
        self.assertEqual(self.fsck(repo)[0], 0)
        # Once it is removed, the tag is made.
        os.unlink(lock)
        status, err, _ = self.bump("--patch", cwd=repo)
        self.assertEqual(err, START + BUMP + self.made(repo, "v1.2.4", "1.2.4"))

    def test_signal_while_git_holds_the_lock(self):
        # A reference-transaction hook keeps git's lock on the new tag held until
        # the run is interrupted from the terminal (the signal goes to the whole
        # process group): git removes its own lock, as it does in git tag.
        for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=sig.name):
                repo = self.make_repo(tags=["v1.2.3"])
                marker = os.path.join(self.tmp, "locked")
                hook = os.path.join(self.git_dir(repo), "hooks", "reference-transaction")
                with open(hook, "w") as f:
                    f.write(f'#!/bin/sh\nif [ "$1" = prepared ]; then\n'
                            f'  touch "{marker}"; exec sleep 600\nfi\n')
                os.chmod(hook, 0o755)
                run = subprocess.Popen([BIN, "tag", "bump", "--patch"], cwd=repo, env=self.env(),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
                deadline = time.monotonic() + 60
                while not os.path.exists(marker):
                    self.assertIsNone(run.poll(), "the run ended before the hook ran")
                    self.assertLess(time.monotonic(), deadline, "the hook never ran")
                    time.sleep(0.01)
                lock = os.path.join(self.git_dir(repo), "refs", "tags", "v1.2.4.lock")
                self.assertTrue(os.path.exists(lock))
                os.killpg(run.pid, sig)
                run.wait(timeout=60)
                self.assertEqual(run.returncode, -sig)
                # git got the signal too and removes its lock in its own handler,
                # which may run after this program has ended.
                deadline = time.monotonic() + 60
                while True:
                    left = [p for p in glob.glob(self.git_dir(repo) + "/**", recursive=True)
                            if p.endswith(".lock")]
                    if not left or time.monotonic() > deadline:
                        break
                    time.sleep(0.01)
                self.assertEqual(left, [])
                self.assertEqual(self.tags(repo), ["v1.2.3"])
                self.assertEqual(self.fsck(repo)[0], 0)
                # The next run is not held up by anything the first left.
                os.unlink(hook)
                os.unlink(marker)
                status, err, _ = self.bump("--patch", cwd=repo)
                self.assertEqual(err, START + BUMP + self.made(repo, "v1.2.4", "1.2.4"))
                shutil.rmtree(repo)


if __name__ == "__main__":
    unittest.main()
