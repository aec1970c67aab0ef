"""A release service that tries to make `update` do too much: a release
document nested millions of levels deep, an archive that never ends, a program
of a gigabyte, an archive that decompresses to more than it may, a redirect whose body never ends, a version that would lead the
download elsewhere. Each ends in a clear error through the step's own message,
with nothing requested that should not be, memory in proportion to the limits,
and the work directory removed."""

import hashlib
import json
import os
import unittest

import harness
from update_fixtures import (API_HOST, DOWNLOAD_HOST, LATEST_PATH, OBJECTS_HOST, RELEASE_BASE,
                             Body, Endless, EndlessRedirect, UpdateCase, asset_name,
                             gnu_sparse_entry, gzip_members, tar_entry, tar_gz)

VERSION = "9.9.9"
TOP = f"tarnwick_{VERSION}_linux_amd64"
NEW_PROGRAM = b"\x7fELF the released program\n" * 64
CHECKING = "🔍 Checking for updates...\n"
MiB = 1 << 20


class NestingTest(UpdateCase):
    """Arrays and objects nest at most 10,000 levels in the release document."""

    def document(self, depth):
        """A release document whose deepest array is at level `depth` (the
        object is level 1); its tag is the running version, and where the
        deepest level opens."""
        head = f'{{"tag_name": "v{self.current}", "notes": '
        return (head + "[" * (depth - 1) + "]" * (depth - 1) + "}").encode(), len(head)

    def test_depths(self):
        at_limit, _ = self.document(10000)
        past_limit, head = self.document(10001)
        rows = [
            # document, the output after the check line, status
            (at_limit, f"Current version: {self.current}\nLatest version: {self.current}\n"
                       "✅ Already using the latest version\n", 0),
            (past_limit, "❌ Error parsing JSON response: parse error at line 1, column "
                         f"{head + 10000}: syntax error while parsing value - nesting deeper "
                         "than 10000 levels\n", 1),
        ]
        for document, output, status in rows:
            with self.subTest(bytes=len(document)):
                self.service.latest(Body(document, content_type="application/json"))
                result = self.update()
                self.assertEqual(result.stdout.decode(), CHECKING + output)
                self.assertEqual(harness.mask(result.stderr), b"TS INFO PersistentPreRun\n")
                self.assertEqual(result.returncode, status)
                self.assertEqual(os.listdir(self.tmpdir), [])

    def test_eight_million_levels_take_memory_in_proportion_to_the_limit(self):
        levels = 8_000_000  # 16,000,000 bytes, under the 16 MiB a body may have
        self.service.latest(Body(b"[" * levels + b"]" * levels, content_type="application/json"))
        result, peak_kib = self.update_measured()
        self.assertEqual(result.stdout.decode(), CHECKING +
                         "❌ Error parsing JSON response: parse error at line 1, column 10001: "
                         "syntax error while parsing value - nesting deeper than 10000 levels\n")
        self.assertEqual(result.returncode, 1)
        # The body itself (16 MB, in a string that grows by doubling) and the
        # program: far from the 644 MB that decoding every level took.
        self.assertLess(peak_kib, 96 * 1024)


class SizeLimitTest(UpdateCase):
    """The archive, the program in it, what the archive decompresses to and a
    redirect's body each have a limit."""

    def setUp(self):
        super().setUp()
        self.old = self.read(self.program)

    def assertRefused(self, result, message):
        self.assertFailure(result, self.lines_until_download(VERSION) + message)
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertEqual(self.read(self.program), self.old)
        self.assertEqual(os.listdir(self.bin_dir), ["tarnwick"])

    def test_archive_that_never_ends(self):
        self.service.latest_tag("v" + VERSION)
        self.service.download(VERSION, asset_name(VERSION), Endless())
        self.assertRefused(self.update(),
                           "❌ Error writing update: release archive larger than 256 MiB\n")

    def test_program_of_a_gigabyte(self):
        rows = [
            # A sparse member: a few bytes stored, 1 GiB when written out.
            ("sparse member", gnu_sparse_entry(f"{TOP}/tarnwick", 1 << 30, (1 << 30) - 512,
                                               b"\x7fELF" + bytes(508))),
            # A member whose header says 1 GiB; the data is never read.
            ("recorded size", tar_entry(f"{TOP}/tarnwick")[:124] + b"%011o\0" % (1 << 30) +
             tar_entry(f"{TOP}/tarnwick")[136:512]),
        ]
        for label, member in rows:
            with self.subTest(label):
                header = bytearray(member[:512])
                header[148:156] = b" " * 8
                header[148:156] = b"%06o\0 " % sum(header)
                archive = gzip_members([bytes(header) + member[512:] + bytes(1024)])
                self.service.release(VERSION, archive)
                self.assertRefused(self.update(),
                                   "❌ Error extracting file: program larger than 256 MiB\n")

    def test_archive_that_decompresses_to_more_than_512_mib(self):
        # A member passed over whose data is 640 MiB of zeros, in gzip members of
        # 64 MiB each (64 KiB compressed).
        size = 10 * (64 * MiB)
        header = tar_entry(f"{TOP}/README.md")[:512]
        header = bytearray(header[:124] + b"%011o\0" % size + header[136:])
        header[148:156] = b" " * 8
        header[148:156] = b"%06o\0 " % sum(header)
        zeros = gzip_members([bytes(64 * MiB)])
        archive = gzip_members([bytes(header)]) + zeros * 10
        self.service.release(VERSION, archive)
        self.assertRefused(self.update(), "❌ Error reading tar: gzip: decompressed data larger "
                                          "than 512 MiB\n")

    def test_redirect_whose_body_never_ends(self):
        archive = tar_gz([(f"{TOP}/tarnwick", NEW_PROGRAM)])
        self.service.release(VERSION, archive)
        name = asset_name(VERSION)
        address = f"https://{DOWNLOAD_HOST}{RELEASE_BASE}/v{VERSION}/{name}"
        self.service.serve(DOWNLOAD_HOST, f"{RELEASE_BASE}/v{VERSION}/{name}",
                           EndlessRedirect(f"https://{OBJECTS_HOST}/release-assets/{name}"))
        self.assertRefused(self.update(), f'❌ Error downloading update: Get "{address}": '
                                          "redirect body exceeds 64 KiB\n")


class VersionSegmentTest(UpdateCase):
    """The version is one path segment of the release's addresses: one that
    would leave it is refused before anything but the release document is
    asked for, and nothing is made on disk."""

    def test_versions(self):
        rows = [
            # tag name, how the version is shown, why it is refused
            ("v1.5.0/../../../../etc/x", '"1.5.0/../../../../etc/x"', 'it holds "/"'),
            ("v1.5.0\\..\\x", '"1.5.0\\\\..\\\\x"', 'it holds "\\"'),
            ("v1.5.0?x=1", '"1.5.0?x=1"', 'it holds "?"'),
            ("v1.5.0#x", '"1.5.0#x"', 'it holds "#"'),
            ("v1.5.0%2f..%2fx", '"1.5.0%2f..%2fx"', 'it holds "%"'),
            ("v1.5.0 x", '"1.5.0 x"', "it holds a blank"),
            ("v1.5.0\tx", '"1.5.0\\tx"', "it holds a blank"),
            ("v1.5.0\x7f", '"1.5.0\\x7f"', "it holds a control character"),
            ("v1.5.0\u0085", '"1.5.0\\u0085"', "it holds a control character"),
            ("v..", '".."', "it is a dot segment"),
            ("v.", '"."', "it is a dot segment"),
        ]
        for tag, shown, reason in rows:
            with self.subTest(tag=tag):
                self.service.requests.clear()
                self.service.connects.clear()
                self.service.latest_tag(tag)
                result = self.update()
                self.assertFailure(result, CHECKING + f"❌ Error checking version: latest version "
                                   f"{shown} cannot be one segment of a release's address "
                                   f"({reason})\n")
                self.assertEqual([(host, path) for _, host, path, _ in self.service.requests],
                                 [(API_HOST, LATEST_PATH)])
                self.assertEqual(self.service.connects, [f"{API_HOST}:443"])
                self.assertEqual(os.listdir(self.tmpdir), [])

    def test_versions_that_stay_one_segment(self):
        # Dots inside, a "v" of its own, other punctuation: asked for as they are.
        for tag in ("v1.5.0-rc.1+build.7", "vv2", "v1.5.0_x~y"):
            with self.subTest(tag=tag):
                self.service.requests.clear()
                self.service.latest_tag(tag)
                version = tag[1:]
                result = self.update()
                self.assertEqual(result.returncode, 1)
                self.assertIn("❌ Checksum mismatch!", result.stdout.decode())
                self.assertEqual(self.service.requests[1][2],
                                 f"{RELEASE_BASE}/v{version}/{asset_name(version)}")


if __name__ == "__main__":
    unittest.main()
