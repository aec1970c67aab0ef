"""`tarnwick update` of a program that holds a release key: it installs only a
release whose checksum file carries that key's signify signature and names the
archive, and refuses everything else with the program and the work directory
as they were before. A program without a key updates as it always did."""

import hashlib
import os
import shutil
import subprocess
import tempfile

import harness
import signify_fixtures
from signify_fixtures import KeyPair, damaged, program_with_key, program_with_section
from update_fixtures import (DOWNLOAD_HOST, OBJECTS_HOST, RELEASE_BASE, WORK_DIR, Body, Cut,
                             UpdateCase, asset_name, tar_gz)

NEW_PROGRAM = b"#!/bin/sh\necho new program\n"
VERSION = "9.9.9"
NAME = asset_name(VERSION)

_keys = None


def setUpModule():
    """Two throwaway key pairs, the release key and another, and a copy of the
    built program that holds the release key."""
    global _keys
    directory = tempfile.mkdtemp(prefix="tarnwick-signify-")
    os.chmod(directory, 0o755)
    release, other = KeyPair(directory, "release"), KeyPair(directory, "other")
    keyed = os.path.join(directory, "tarnwick")
    program_with_key(harness.BIN, release, keyed, directory)
    _keys = (directory, release, other, keyed)


def tearDownModule():
    if _keys:
        shutil.rmtree(_keys[0], ignore_errors=True)


def archive_of(content):
    return tar_gz([(f"tarnwick_{VERSION}_linux_amd64/tarnwick", content)])


def checksum_of(archive, name=NAME):
    return f"{hashlib.sha256(archive).hexdigest()}  {name}\n".encode()


class SignedUpdateCase(UpdateCase):
    """The program under test (self.program) holds the release key."""

    def setUp(self):
        super().setUp()
        self.keys_dir, self.release_key, self.other_key, keyed = _keys
        shutil.copy(keyed, self.program)
        self.keyed = self.read(self.program)

    def sign(self, data, key=None):
        return (key or self.release_key).sign(data, self.tmp)

    def publish(self, version=VERSION, archive=None, checksum=None, signature=None):
        """The release `version`: its archive, its checksum file (the archive's,
        unless given) and, when given, the checksum file's signature (bytes, or a
        route that serves it)."""
        archive = archive_of(NEW_PROGRAM) if archive is None else archive
        self.service.release(version, archive, checksum=checksum)
        if isinstance(signature, bytes):
            signature = Body(signature, content_type="text/plain")
        if signature is not None:
            self.service.download(version, asset_name(version) + ".sha256.sig", signature)

    def assertNothingChanged(self):
        self.assertEqual(self.read(self.program), self.keyed)
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertNoSideFiles(self.bin_dir)


class SignedReleaseTest(SignedUpdateCase):
    def test_a_release_signed_by_the_key_installs(self):
        archive = archive_of(NEW_PROGRAM)
        self.publish(archive=archive, signature=self.sign(checksum_of(archive)))
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stdout)
        stdout = result.stdout.decode()
        work = self.tmpdir + "/" + WORK_DIR.search(stdout).group(0)
        # The lines of an update without a key: the check adds none.
        self.assertEqual(stdout, self.lines_until_download(VERSION) +
                         f"Replaced {self.program} with {work}/tarnwick\n"
                         "🎉 Update successful! Restart tarnwick to use the new version.\n")
        self.assertEqual(self.read(self.program), NEW_PROGRAM)
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertNoSideFiles(self.bin_dir)
        # The signature is fetched after the checksum file, from beside it.
        self.assertEqual([(h, p) for _, h, p, _ in self.service.requests[1:]], [
            (DOWNLOAD_HOST, f"{RELEASE_BASE}/v{VERSION}/{NAME}"),
            (OBJECTS_HOST, f"/release-assets/{VERSION}/{NAME}"),
            (DOWNLOAD_HOST, f"{RELEASE_BASE}/v{VERSION}/{NAME}.sha256"),
            (OBJECTS_HOST, f"/release-assets/{VERSION}/{NAME}.sha256"),
            (DOWNLOAD_HOST, f"{RELEASE_BASE}/v{VERSION}/{NAME}.sha256.sig"),
            (OBJECTS_HOST, f"/release-assets/{VERSION}/{NAME}.sha256.sig"),
        ])

    def test_the_signature_covers_the_checksum_files_exact_bytes(self):
        # A Windows line end is harmless to the digest comparison, and signed as it is.
        archive = archive_of(NEW_PROGRAM)
        checksum = checksum_of(archive).replace(b"\n", b"\r\n")
        self.publish(archive=archive, checksum=checksum, signature=self.sign(checksum))
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.read(self.program), NEW_PROGRAM)

    def test_version_shows_nothing_of_the_key(self):
        plain = self.run_tarnwick("version")
        keyed = self.run_tarnwick("version", binary=self.program)
        self.assertEqual((keyed.returncode, keyed.stdout), (plain.returncode, plain.stdout))
        self.assertEqual(harness.mask(keyed.stderr), harness.mask(plain.stderr))


class RefusalTest(SignedUpdateCase):
    def refused(self, message):
        result = self.update()
        self.assertFailure(result, self.lines_until_download(VERSION) + f"❌ {message}\n")
        self.assertNothingChanged()

    def test_each_refusal_has_its_own_message_and_changes_nothing(self):
        archive = archive_of(NEW_PROGRAM)
        checksum = checksum_of(archive)
        signature = self.sign(checksum)
        changed = archive_of(b"#!/bin/sh\necho someone else's program\n")
        older = asset_name("9.9.8")
        older_archive = tar_gz([("tarnwick_9.9.8_linux_amd64/tarnwick", NEW_PROGRAM)])
        older_checksum = checksum_of(older_archive, older)
        verification_failed = ("Signature verification failed: the checksum file is not what "
                               "the release key signed")
        not_signify = "Signature is not in signify's format: "
        cases = [
            ("unsigned", dict(),
             f"No signature published: {NAME}.sha256.sig answered with status 404"),
            # The signature is checked before the digest: its message comes first.
            ("unsigned, and the archive does not match", dict(checksum=checksum_of(changed)),
             f"No signature published: {NAME}.sha256.sig answered with status 404"),
            ("another key", dict(signature=self.sign(checksum, self.other_key)),
             f"Signature made with another key: key number {self.other_key.number}, "
             f"this program trusts {self.release_key.number}"),
            ("a damaged signature", dict(signature=damaged(signature)), verification_failed),
            ("a changed archive with its checksum recomputed",
             dict(archive=changed, checksum=checksum_of(changed), signature=signature),
             verification_failed),
            ("a signed checksum with one byte more", dict(checksum=checksum + b"\n",
                                                          signature=signature),
             verification_failed),
            ("another release's signed checksum and archive",
             dict(archive=older_archive, checksum=older_checksum,
                  signature=self.sign(older_checksum)),
             f"Signed checksum is for another archive: {older}, not {NAME}"),
            ("an error page", dict(signature=b"<html><body>Not Found</body></html>"),
             not_signify + 'the first line does not begin with "untrusted comment: "'),
            ("Windows line ends", dict(signature=signature.replace(b"\n", b"\r\n")),
             not_signify + "the second line is not base64 of 74 bytes"),
            ("a public key", dict(signature=self.read(self.release_key.public)),
             not_signify + "the second line is not base64 of 74 bytes"),
            ("a signature and more", dict(signature=signature + signature),
             not_signify + "text follows the second line"),
            ("a large file", dict(signature=signature + b"\n" * 2048),
             not_signify + "larger than 2048 bytes"),
            ("a signature cut short", dict(signature=Cut(signature[:50], len(signature))),
             f"Error downloading signature: transfer closed with {len(signature) - 50} bytes "
             "remaining to read"),
        ]
        for what, release, message in cases:
            with self.subTest(what):
                self.service.routes.clear()
                self.publish(**release)
                self.refused(message)

    def test_a_signature_behind_an_error_status_is_not_published(self):
        archive = archive_of(NEW_PROGRAM)
        checksum = checksum_of(archive)
        self.publish(archive=archive)
        self.service.download(VERSION, NAME + ".sha256.sig",
                              Body(self.sign(checksum), status=500))
        self.refused(f"No signature published: {NAME}.sha256.sig answered with status 500")

    def test_a_damaged_key_in_the_program_refuses_every_release(self):
        program_with_section(harness.BIN, b"Xd" + bytes(range(40)), self.program, self.tmp)
        self.keyed = self.read(self.program)
        archive = archive_of(NEW_PROGRAM)
        self.publish(archive=archive, signature=self.sign(checksum_of(archive)))
        self.refused('Release key built into this program is damaged: the algorithm is "Xd", '
                     'not Ed25519 ("Ed")')


class NoKeyTest(UpdateCase):
    def test_a_program_without_a_key_never_asks_for_a_signature(self):
        self.assertEqual(signify_fixtures.section_bytes(self.program, self.tmp), bytes(42))
        archive = archive_of(NEW_PROGRAM)
        self.service.release(VERSION, archive)
        self.service.download(VERSION, NAME + ".sha256.sig", Body(b"not a signature"))
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.read(self.program), NEW_PROGRAM)
        self.assertNotIn(f"/release-assets/{VERSION}/{NAME}.sha256.sig",
                         [p for _, _, p, _ in self.service.requests])
        self.assertEqual(len(self.service.requests), 5)


class KeyToolTest(harness.Case):
    def test_refuses_what_is_no_public_key(self):
        _, release, _, _ = _keys
        out = os.path.join(self.tmp, "out")
        cases = [
            (release.secret, f"{release.secret} is not a signify public key: "
                             "the second line is not base64 of 42 bytes"),
            ("/dev/null", "read /dev/null: not a regular file"),
            (os.path.join(self.tmp, "missing"),
             f"open {self.tmp}/missing: no such file or directory"),
        ]
        for path, reason in cases:
            with self.subTest(path=path):
                result = subprocess.run([signify_fixtures.KEY_TOOL, path, out],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, f"tarnwick-release-key: {reason}\n"))
                self.assertFalse(os.path.exists(out))
