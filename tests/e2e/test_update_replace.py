"""`tarnwick update`: replacing the running program's own file through its side
files, and what the program's directory looks like afterwards."""

import dataclasses
import os
import shutil
import stat
import subprocess
import unittest

import harness
from update_fixtures import WORK_DIR, Body, Stalled, UpdateCase, asset_name, tar_gz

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



LOADER = "/lib64/ld-linux-x86-64.so.2"
NOT_THE_PROGRAM = "no longer the running program's file (replaced or removed since it started)"


@dataclasses.dataclass
class OwnFileRun:
    name: str
    file_name: str = "tarnwick"     # the program's file in bin/
    loader: bool = False            # started as `<copy of the loader> bin/<file_name> update`
    decoy: str = None               # a file of this name beside the program, never touched
    change: str = None              # "replace" or "remove" the program while the request waits
    at: str = "lookup"              # the request that waits: "lookup" (before the exePath
                                    # line) or "archive" (after it, before the swap)
    fails: str = None               # "exe" or "apply": the message that ends the run


OWN_FILE_RUNS = [
    OwnFileRun("started through the dynamic loader", loader=True),
    OwnFileRun("name ending in (deleted)", file_name="tarnwick (deleted)", decoy="tarnwick"),
    OwnFileRun("name ending in (deleted), through the loader", file_name="tarnwick (deleted)",
               decoy="tarnwick", loader=True),
    OwnFileRun("replaced before its path is determined", change="replace", fails="exe"),
    OwnFileRun("removed before its path is determined", change="remove", fails="exe"),
    OwnFileRun("removed, a file named like the kernel's mark beside it",
               decoy="tarnwick (deleted)", change="remove", fails="exe"),
    OwnFileRun("replaced before its path is determined, through the loader", loader=True,
               change="replace", fails="exe"),
    OwnFileRun("replaced before the swap", change="replace", at="archive", fails="apply"),
    OwnFileRun("replaced before the swap, through the loader", loader=True, change="replace",
               at="archive", fails="apply"),
]


class OwnFileTest(ReplaceCase):
    """Only the file that holds the running program's code is replaced: not the
    dynamic loader it was started through, not a file that took its path while
    it ran, not a file beside it named like the kernel's " (deleted)" mark."""

    def test_runs(self):
        for index, run in enumerate(OWN_FILE_RUNS):
            with self.subTest(run.name):
                self.check(run, os.path.join(self.tmp, f"run-{index}"))

    def check(self, run, directory):
        bin_dir = os.path.join(directory, "bin")
        os.makedirs(bin_dir)
        program = self.install(run.file_name, bin_dir)
        # A copy, so that a run that took the loader for the program could only
        # ever replace the copy.
        loader = os.path.join(directory, "ld.so")
        shutil.copy(LOADER, loader)
        loader_bytes = self.read(loader)
        untouched = {}
        if run.decoy:
            untouched[os.path.join(bin_dir, run.decoy)] = b"someone else's file\n"
        if run.change == "replace":
            untouched[program] = b"the program that took its place\n"
        for path, content in untouched.items():
            if path != program:
                with open(path, "wb") as f:
                    f.write(content)

        archive = tar_gz([("tarnwick_9.9.9_linux_amd64/tarnwick", NEW_PROGRAM)])
        self.service.release(VERSION, archive)
        gate = None
        if run.change:
            if run.at == "lookup":
                gate = Stalled(Body(b'{"tag_name": "v9.9.9"}'))
                self.service.latest(gate)
            else:
                gate = Stalled(Body(archive))
                self.service.download(VERSION, asset_name(VERSION), gate)
        argv = ([loader] if run.loader else []) + [program, "update"]
        process = subprocess.Popen(argv, env=self.env(**dict(self.service.env(), TMPDIR=self.tmpdir)),
                                   cwd=self.tmp, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.kill)  # a run that never reaches the gate
        if gate:
            self.assertTrue(gate.reached.wait(30))
            if run.change == "replace":
                with open(program + ".tmp", "wb") as f:
                    f.write(untouched[program])
                os.rename(program + ".tmp", program)
            else:
                os.remove(program)
            gate.go()
        stdout, stderr = process.communicate(timeout=60)
        result = subprocess.CompletedProcess(argv, process.returncode, stdout, stderr)

        if run.fails is None:
            self.assertSucceeded(result, program)
            self.assertEqual(self.read(program), NEW_PROGRAM)
        elif run.fails == "exe":
            # The exePath line ends in its space when no path holds the program.
            head = self.lines_until_download(VERSION, program).replace(program + "\n", "\n")
            self.assertFailure(result, head +
                               f"❌ failed to determine current exe path: {program}: "
                               f"{NOT_THE_PROGRAM}\n")
        else:
            self.assertFailure(result, self.lines_until_download(VERSION, program) +
                               f"❌ failed to apply update: {program}: {NOT_THE_PROGRAM}\n")
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertEqual(self.read(loader), loader_bytes)
        self.assertEqual(sorted(os.listdir(directory)), ["bin", "ld.so"])
        self.assertEqual(sorted(os.listdir(bin_dir)),
                         sorted({os.path.basename(p) for p in untouched} |
                                ({run.file_name} if run.change != "remove" else set())))
        for path, content in untouched.items():
            self.assertEqual(self.read(path), content, path)


class MemoryTest(ReplaceCase):
    def test_memory_does_not_grow_with_the_program(self):
        # Programs of zeros: the archives stay small, the programs do not.
        reached = {}
        for size in (1 << 20, 32 << 20):
            self.install("tarnwick")
            self.service.release(VERSION, tar_gz([("x/tarnwick", bytes(size))]))
            result, reached[size] = self.update_measured()
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertEqual(os.path.getsize(self.program), size)
        self.assertLess(reached[32 << 20] - reached[1 << 20], 8 << 10, reached)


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
