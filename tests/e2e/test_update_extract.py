"""`tarnwick update`: taking the program out of the release archive, with the
member layouts a release may have and hostile ones it must survive."""

import gzip
import io
import os
import stat
import tarfile
import unittest
import zlib

from fault_fixtures import can_mount
from update_fixtures import UpdateCase, asset_name, raw_tar_gz, tar_gz

VERSION = "9.9.9"
NAME = asset_name(VERSION)
PROGRAM = b"\x7fELF pretend program\n" * 100


class ExtractCase(UpdateCase):
    def setUp(self):
        super().setUp()
        self.before = self.read(self.program)

    def run_with(self, archive):
        self.archive = archive
        self.service.release(VERSION, archive)
        return self.update()

    def assertInstalled(self, result, content, member_file="tarnwick"):
        self.assertEqual(result.returncode, 0, result.stdout)
        lines = result.stdout.decode().splitlines()
        self.assertRegex(lines[5], rf"^Replaced {self.program} with {self.tmpdir}/"
                                   rf"tarnwick-update-\d+/{member_file}$")
        self.assertEqual(self.read(self.program), content)
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertNoSideFiles(self.bin_dir)

    def assertStopped(self, result, message):
        """The run ended with `message`, the work directory is gone with what
        was written into it, and the program is as it was."""
        self.assertFailure(result, self.lines_until_download(VERSION) + f"❌ {message}\n")
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertEqual(self.read(self.program), self.before)
        self.assertNoSideFiles(self.bin_dir)


class LayoutTest(ExtractCase):
    def test_directory_members_are_passed_over(self):
        result = self.run_with(tar_gz([("README.md", b"read me"), ("pkg/tarnwick/", None),
                                       ("pkg/tarnwick/tarnwick", PROGRAM)]))
        self.assertInstalled(result, PROGRAM)

    def test_program_at_the_top_of_the_archive_is_not_found(self):
        result = self.run_with(tar_gz([("tarnwick", PROGRAM), ("LICENSE", b"license")]))
        self.assertStopped(result, "No binary found in archive")

    def test_first_matching_member_wins_even_a_manual_page(self):
        result = self.run_with(tar_gz([("docs/tarnwick.1", b".TH TARNWICK 1\n"),
                                       ("bin/tarnwick", PROGRAM)]))
        self.assertInstalled(result, b".TH TARNWICK 1\n", member_file="tarnwick.1")

    def test_only_the_final_name_element_is_used(self):
        for name in ["../../tarnwick", "/abs/path/tarnwick", "./tarnwick", "a/../../b/tarnwick"]:
            with self.subTest(name=name):
                self.install("tarnwick")
                result = self.run_with(tar_gz([(name, PROGRAM)]))
                self.assertInstalled(result, PROGRAM)
                self.assertEqual(sorted(os.listdir(self.tmp)), ["bin", "home", "work"])

    def test_member_mode_is_not_carried_over(self):
        raw = io.BytesIO()
        with tarfile.open(fileobj=raw, mode="w") as tar:
            info = tarfile.TarInfo("x/tarnwick")
            info.size = len(PROGRAM)
            info.mode = 0o4777
            tar.addfile(info, io.BytesIO(PROGRAM))
        result = self.run_with(gzip.compress(raw.getvalue()))
        self.assertInstalled(result, PROGRAM)
        mask = os.umask(0)
        os.umask(mask)
        self.assertEqual(stat.S_IMODE(os.stat(self.program).st_mode), 0o755 & ~mask)

    def test_many_members_and_none_matching(self):
        deep = "/".join(["d"] * 60)
        members = [(f"{deep}/{i}/tarnwick.txt.d/", None) for i in range(300)]
        members += [(f"{deep}/{i}/TARNWICK", b"x") for i in range(300)]
        members += [(f"{deep}/{i}/x-tarnwick", b"x") for i in range(300)]
        result = self.run_with(tar_gz(members))
        self.assertStopped(result, "No binary found in archive")

    def test_concatenated_gzip_members(self):
        raw = io.BytesIO()
        with tarfile.open(fileobj=raw, mode="w") as tar:
            info = tarfile.TarInfo("x/tarnwick")
            info.size = len(PROGRAM)
            tar.addfile(info, io.BytesIO(PROGRAM))
        data = raw.getvalue()
        result = self.run_with(gzip.compress(data[:1000]) + gzip.compress(data[1000:]))
        self.assertInstalled(result, PROGRAM)


class WriteFailureTest(ExtractCase):
    def test_program_that_cannot_be_written(self):
        self.archive = tar_gz([("x/tarnwick", b"\0" * 1000000)])  # compresses to about 1 KiB
        self.service.release(VERSION, self.archive)
        result = self.update_with_file_limit(100000)
        self.assertStopped(result, f"Error extracting file: write {self.tmpdir}/tarnwick-update-N/"
                                   "tarnwick: file too large")


@unittest.skipUnless(os.geteuid() == 0 and can_mount(), "needs root to mount a small tmpfs")
class FullTemporaryDirectoryTest(ExtractCase):
    def test_program_larger_than_the_free_space(self):
        # 16 MiB of zeros compress to a few KiB: the archive fits, the program not.
        self.use_small_tmpdir(4 << 20)
        result = self.run_with(tar_gz([("x/tarnwick", bytes(16 << 20))]))
        self.assertStopped(result, f"Error extracting file: write {self.tmpdir}/tarnwick-update-N/"
                                   "tarnwick: no space left on device")


class HostileNameTest(ExtractCase):
    def test_name_ending_in_dot_dot(self):
        result = self.run_with(tar_gz([("a/tarnwick/..", PROGRAM)]))
        work = f"{self.tmpdir}/tarnwick-update-N"
        self.assertStopped(result, f"Error creating file: open {work}/..: file exists")

    def test_member_named_like_the_archive_never_overwrites_it(self):
        result = self.run_with(tar_gz([(f"dist/{NAME}", PROGRAM)]))
        work = f"{self.tmpdir}/tarnwick-update-N"
        self.assertStopped(result, f"Error creating file: open {work}/{NAME}: file exists")


class BrokenArchiveTest(ExtractCase):
    def test_not_gzip(self):
        result = self.run_with(b"<html>Not Found</html>")
        self.assertStopped(result, "Error reading gzip: gzip: incorrect header check")

    def test_plain_tar_is_not_gzip(self):
        raw = io.BytesIO()
        with tarfile.open(fileobj=raw, mode="w") as tar:
            info = tarfile.TarInfo("x/tarnwick")
            tar.addfile(info, io.BytesIO(b""))
        result = self.run_with(raw.getvalue())
        self.assertStopped(result, "Error reading gzip: gzip: incorrect header check")

    def test_empty_file(self):
        result = self.run_with(b"")
        self.assertStopped(result, "Error reading gzip: gzip: unexpected end of data")

    def test_header_cut_short(self):
        result = self.run_with(gzip.compress(b"x")[:5])
        self.assertStopped(result, "Error reading gzip: gzip: unexpected end of data")

    def test_empty_tar_stream(self):
        result = self.run_with(raw_tar_gz(b""))
        self.assertStopped(result, "No binary found in archive")

    def test_end_of_archive_blocks_only(self):
        result = self.run_with(raw_tar_gz(b"\0" * 1024))
        self.assertStopped(result, "No binary found in archive")

    def test_gzip_of_something_else(self):
        result = self.run_with(raw_tar_gz(b"just some text, not a tar stream\n" * 40))
        self.assertStopped(result, "Error reading tar: Unrecognized archive format")

    def test_damaged_tar_header(self):
        raw = bytearray(tarfile_bytes([("a/README", b"r" * 600), ("x/tarnwick", PROGRAM)]))
        raw[1536 + 148:1536 + 156] = b"0000000\0"  # the second header's checksum
        result = self.run_with(raw_tar_gz(bytes(raw)))
        self.assertStopped(result, "Error reading tar: Damaged tar archive")

    def test_corrupt_compressed_data_before_the_program(self):
        data = gzip_broken_at(tarfile_bytes([("x/tarnwick", PROGRAM)]), 0)
        result = self.run_with(data)
        self.assertStopped(result, "Error reading tar: gzip: invalid block type")

    def test_corrupt_compressed_data_inside_the_program(self):
        content = b"".join(str(i * i).encode() for i in range(60000))
        data = gzip_broken_at(tarfile_bytes([("x/tarnwick", content)]), 512 + 100000)
        result = self.run_with(data)
        self.assertStopped(result, "Error extracting file: gzip: invalid block type")

    def test_archive_cut_inside_the_program(self):
        content = os.urandom(300000)
        data = gzip.compress(tarfile_bytes([("x/tarnwick", content)]))
        result = self.run_with(data[:len(data) // 2])
        self.assertStopped(result, "Error extracting file: gzip: unexpected end of data")


def gzip_broken_at(data, offset):
    """gzip of `data` whose compressed stream turns invalid (a reserved block
    type) where the data reaches `offset`."""
    compressor = zlib.compressobj(6, zlib.DEFLATED, 31)
    head = compressor.compress(data[:offset]) + compressor.flush(zlib.Z_FULL_FLUSH)
    tail = compressor.compress(data[offset:]) + compressor.flush()
    return head + b"\xff" + tail[1:]


def tarfile_bytes(members):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return raw.getvalue()


if __name__ == "__main__":
    unittest.main()
