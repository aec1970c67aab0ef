"""`tag bump` on repositories whose object database git reads in its own way:
alternates under many names or naming no directory, a damaged HEAD commit, a
reference lock left behind or held by a run that a signal ends. Each repository
is made by git, and git checks what the run left behind."""

import glob
import os
import shutil
import signal
import subprocess
import unittest

from harness import BIN, mask
from tag_fixtures import START, TagCase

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
        self.assertEqual(git_says.stderr.count("does not exist; check"), 3)
        status, err, _ = self.bump("--patch", cwd=work)
        self.assertEqual(status, 0, err)
        warn = b"TS WARN alternate object directory passed over path="
        self.assertEqual(err, START + BUMP +
                         warn + b'/nonexistent reason="no such file or directory"\n' +
                         warn + plain.encode() + b' reason="not a directory"\n' +
                         warn + dangling.encode() + b' reason="no such file or directory"\n' +
                         self.made(work, "v1.2.4", "1.2.4"))
        self.assertEqual(self.fsck(work)[0], 0)

    def test_huge_alternates_file(self):
        for size in ["200M", "1G"]:
            with self.subTest(size=size):
                _, work = self.borrowing_repo()
                path = self.alternates(work)
                # One line, all of it: a sparse file costs no disk.
                subprocess.run(["truncate", "-s", size, path], check=True)
                self.refused(work, b'"read ' + path.encode() +
                             b': file too large (more than 1048576 bytes)"')
                shutil.rmtree(self.tmp + "/base")
                shutil.rmtree(work)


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
            return b"truncated loose object"

        def other_content(repo, oid):
            other = self.rev(repo, "HEAD~1")
            path = self.loose_path(repo, oid)
            os.chmod(path, 0o644)
            shutil.copyfile(self.loose_path(repo, other), path)
            return b"hash mismatch"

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
            return b"bad zlib data at offset " + str(offset).encode() + b" of " + pack.encode()

        for damage in [cut_loose, other_content, damaged_pack_entry]:
            with self.subTest(damage=damage.__name__):
                repo = self.repo_with_commits()
                oid = self.rev(repo, "HEAD")
                what = damage(repo, oid)
                self.assertNotEqual(self.fsck(repo)[0], 0)
                self.refused(repo, b'"corrupt object ' + oid.encode() + b": " + what + b'"')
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
        # A value git refuses is an error of its own.
        self.git("config", "core.filesRefLockTimeout", "soon", cwd=repo)
        status, err, _ = self.bump("--patch", cwd=repo)
        self.assertEqual(err, START + BUMP + b"TS INFO creating tag tag=1.2.4\n"
                         b'TS ERROR error creating tag error="git config '
                         b'core.filesRefLockTimeout: exit status 128"\n')
        # Once it is removed, the tag is made.
        os.unlink(lock)
        status, err, _ = self.bump("--patch", cwd=repo)
        self.assertEqual(err, START + BUMP + self.made(repo, "v1.2.4", "1.2.4"))

    def test_signal_removes_lock_and_temporary_files(self):
        if subprocess.run(["strace", "-o", "/dev/null", "true"], capture_output=True,
                          check=False).returncode != 0:
            self.skipTest("strace cannot trace here (no ptrace)")
        # strace delivers the signal as the run enters the system call, which is
        # made to fail: at the rename of the lock into place the lock is held, at
        # the link of the new object its temporary file exists.
        points = {"lock held": "renameat2,rename", "temporary object": "link,linkat"}
        for point, calls in points.items():
            for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
                with self.subTest(point=point, signal=sig.name):
                    repo = self.make_repo(tags=["v1.2.3"])
                    run = subprocess.run(
                        ["strace", "-o", "/dev/null", "-e", "trace=" + calls,
                         "-e", f"inject={calls}:error=EINTR:signal={sig.name}",
                         BIN, "tag", "bump", "--patch"],
                        cwd=repo, env=self.env(), stdin=subprocess.DEVNULL,
                        capture_output=True, timeout=60)
                    self.assertEqual(run.returncode, -sig, run.stderr)
                    git_dir = self.git_dir(repo)
                    left = [p for p in glob.glob(git_dir + "/**", recursive=True)
                            if p.endswith(".lock") or "tmp_obj_" in p]
                    self.assertEqual(left, [])
                    self.assertEqual(self.tags(repo), ["v1.2.3"])
                    self.assertEqual(self.fsck(repo)[0], 0)
                    # The next run is not held up by anything the first left.
                    status, err, _ = self.bump("--patch", cwd=repo)
                    self.assertEqual(err, START + BUMP + self.made(repo, "v1.2.4", "1.2.4"))
                    shutil.rmtree(repo)


if __name__ == "__main__":
    unittest.main()
