"""Runs that must never leave the user worse off: whatever the input holds, the
installed program ends either as it was or as the new release, with the mode it
should have, and the last console line says which."""

import dataclasses
import os
import stat
import unittest

import harness
from update_fixtures import UpdateCase, tar_entries_gz, tar_entry

# --- update -------------------------------------------------------------------

VERSION = "9.9.9"
OLD = "old"  # the installed program's bytes as they were before the run
NEW_PROGRAM = b"\x7fELF the released program\n" * 64
TOP = f"tarnwick_{VERSION}_linux_amd64"
PROGRAM = tar_entry(f"{TOP}/tarnwick", NEW_PROGRAM)
README = tar_entry(f"{TOP}/README.md", b"read me\n")
SUCCESS = "🎉 Update successful! Restart tarnwick to use the new version.\n"
NOT_FOUND = "❌ No binary found in archive\n"
SYMLINK, FIFO = "symbolic link", "FIFO"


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
    # or SYMLINK or FIFO.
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
    # System reasons read in lower case, as in every other command.
    UpdateRun("program directory not writable", [PROGRAM], 1,
              "❌ failed to apply update: open {bin}/.tw.new: permission denied\n",
              OLD, 0o755, user="nobody"),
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
        self.assertEqual(result.stdout.splitlines(keepends=True)[-1],
                         run.last_line.format(bin=bin_dir).encode())
        self.assertEqual(self.read(program), old if run.installed is OLD else run.installed)
        self.assertEqual(oct(stat.S_IMODE(os.stat(program).st_mode)), oct(run.mode))
        self.assertEqual(sorted(os.listdir(bin_dir)), list(run.leaves))
        self.assertEqual(self.read(elsewhere), b"someone else's file\n")


if __name__ == "__main__":
    unittest.main()
