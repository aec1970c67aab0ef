"""`tarnwick update`: replacing the running program's own file through its side
files, and what the program's directory looks like afterwards."""

import os
import shutil
import stat
import subprocess
import threading
import unittest

import harness
from update_fixtures import WORK_DIR, Body, UpdateCase, tar_gz

VERSION = "9.9.9"
NEW_PROGRAM = b"#!/bin/sh\necho new program\n"


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class ReplaceCase(UpdateCase):
    def setUp(self):
        super().setUp()
        self.service.release(VERSION, tar_gz([("tarnwick_9.9.9_linux_amd64/tarnwick", NEW_PROGRAM)]))
        self.old = self.read(self.program)

    def success_lines(self, program, exe=None):
        return (self.lines_until_download(VERSION, exe or program) +
                f"Replaced {exe or program} with {self.tmpdir}/tarnwick-update-N/tarnwick\n"
                "🎉 Update successful! Restart tarnwick to use the new version.\n")

    def assertSucceeded(self, result, program, exe=None):
        self.assertEqual(harness.mask(result.stderr), b"TS INFO PersistentPreRun\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(WORK_DIR.sub("tarnwick-update-N", result.stdout.decode()),
                         self.success_lines(program, exe))
        self.assertEqual(os.listdir(self.tmpdir), [])


class ReplaceTest(ReplaceCase):
    def test_program_started_through_a_symbolic_link(self):
        links = os.path.join(self.tmp, "links")
        os.makedirs(links)
        link = os.path.join(links, "tw")
        os.symlink(os.path.relpath(self.program, links), link)
        result = self.update(program=link)
        self.assertSucceeded(result, self.program)
        self.assertEqual(self.read(self.program), NEW_PROGRAM)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.path.realpath(link), self.program)
        self.assertEqual(os.listdir(links), ["tw"])
        self.assertNoSideFiles(self.bin_dir)

    def test_program_installed_under_another_name(self):
        os.remove(self.program)
        program = self.install("tw")
        result = self.update(program=program)
        self.assertSucceeded(result, program)
        self.assertEqual(self.read(program), NEW_PROGRAM)
        self.assertEqual(os.listdir(self.bin_dir), ["tw"])

    def test_left_over_side_files(self):
        left_new = os.path.join(self.bin_dir, ".tarnwick.new")
        left_old = os.path.join(self.bin_dir, ".tarnwick.old")
        with open(left_new, "wb") as f:
            f.write(b"half-written program from an earlier run" * 1000)
        os.chmod(left_new, 0o700)
        with open(left_old, "wb") as f:
            f.write(b"previous program")
        result = self.update()
        self.assertSucceeded(result, self.program)
        self.assertEqual(self.read(self.program), NEW_PROGRAM)
        # The left-over file's mode is not carried over.
        self.assertEqual(stat.S_IMODE(os.stat(self.program).st_mode), 0o755 & ~umask())
        self.assertEqual(os.listdir(self.bin_dir), ["tarnwick"])

    def test_program_replaced_while_it_runs(self):
        # The kernel then names the running file "<path> (deleted)"; the update
        # goes to the path, which now holds the file that replaced it.
        reached, release = threading.Event(), threading.Event()
        document = Body(b'{"tag_name": "v9.9.9"}')

        class Gate:
            def send(self, conn):
                reached.set()
                release.wait(30)
                return document.send(conn)

        self.service.latest(Gate())
        variables = dict(self.service.env(), TMPDIR=self.tmpdir)
        process = subprocess.Popen([self.program, "update"], env=self.env(**variables),
                                   cwd=self.tmp, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertTrue(reached.wait(30))
        replacement = self.program + ".tmp"
        shutil.copy(harness.BIN, replacement)
        os.rename(replacement, self.program)
        release.set()
        stdout, stderr = process.communicate(timeout=60)
        result = subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)
        self.assertSucceeded(result, self.program)
        self.assertEqual(self.read(self.program), NEW_PROGRAM)
        self.assertNoSideFiles(self.bin_dir)


class ReplaceFailureTest(ReplaceCase):
    def test_unwritable_program_directory(self):
        self.give_home_to("nobody")
        result = self.update(user="nobody")
        self.assertFailure(result, self.lines_until_download(VERSION) +
                           f"❌ failed to apply update: open {self.bin_dir}/.tarnwick.new: "
                           "permission denied\n")
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertEqual(self.read(self.program), self.old)
        self.assertEqual(os.listdir(self.bin_dir), ["tarnwick"])

    def test_previous_program_cannot_be_moved_aside(self):
        # A directory in the way of D/.N.old: the program stays, the new one waits
        # in D/.N.new, named after the program's own file name.
        os.remove(self.program)
        program = self.install("tw")
        os.makedirs(os.path.join(self.bin_dir, ".tw.old", "inside"))
        result = self.update(program=program)
        self.assertFailure(result, self.lines_until_download(VERSION, program) +
                           f"❌ failed to apply update: rename {program} {self.bin_dir}/.tw.old: "
                           "is a directory\n")
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertEqual(self.read(program), self.old)
        side = os.path.join(self.bin_dir, ".tw.new")
        self.assertEqual(self.read(side), NEW_PROGRAM)
        self.assertEqual(stat.S_IMODE(os.stat(side).st_mode), 0o755 & ~umask())
        self.assertEqual(sorted(os.listdir(self.bin_dir)), [".tw.new", ".tw.old", "tw"])

    def test_work_directory_cannot_be_created(self):
        missing = os.path.join(self.tmp, "missing")
        result = self.update(TMPDIR=missing)
        self.assertFailure(result,
                           "🔍 Checking for updates...\n"
                           f"Current version: {self.current}\n"
                           f"Latest version: {VERSION}\n"
                           f"🔄 Updating from {self.current} to {VERSION}...\n"
                           f"❌ failed to create temp dir: mkdir {missing}/tarnwick-update-N: "
                           "no such file or directory\n")
        self.assertEqual(len(self.service.requests), 1)
        self.assertEqual(self.read(self.program), self.old)


if __name__ == "__main__":
    unittest.main()
