"""The release that `make release` publishes (scripts/release, which it runs):
the archive goes through a real `update` from the local release service, its
program is one static file that starts, makes its store and updates itself in a
root that holds nothing else, the Debian package goes through dpkg and lintian,
the program's symbols are in a file of their own, and two releases of one commit
are the same bytes. Given signify keys (throwaway ones made here), the release
signs its checksum file and its program holds the public key; without them it
is unsigned and says so.

The release build directory is the one `make release` uses (build-release in the
source tree, or TARNWICK_RELEASE_BUILD), so that after its first build a release
only recompiles its version file.

One signed release is made by `make release` and checked whole, and the same
release unsigned by scripts/release (which only packages again); with
TARNWICK_RELEASE_FULL=1 (the test labelled `slow`) two more are made, signed by
scripts/release with the same SOURCE_DATE_EPOCH and unsigned without one, for the
checks of reproducibility and dating."""

import gzip
import hashlib
import os
import re
import shutil
import stat
import subprocess
import tarfile
import tempfile
import unittest
import zlib

import harness
from signify_fixtures import KeyPair, section_bytes
from update_fixtures import WORK_DIR, Body, UpdateCase, asset_name, authority, tar_gz

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RELEASE_BUILD = os.environ.get("TARNWICK_RELEASE_BUILD") or os.path.join(SOURCE, "build-release")
VERSION = "9.9.9"
EPOCH = 1700000000  # 2023-11-14T22:13:20Z
NAME = f"tarnwick_{VERSION}_linux_amd64"
DEB = f"tarnwick_{VERSION}_amd64.deb"
DEBUG = f"{NAME}.debug"
DEB_FILES = [
    "./usr/bin/tarnwick",
    "./usr/share/bash-completion/completions/tarnwick",
    "./usr/share/doc/tarnwick/changelog.gz",
    "./usr/share/doc/tarnwick/copyright",
    "./usr/share/fish/vendor_completions.d/tarnwick.fish",
    "./usr/share/lintian/overrides/tarnwick",
    "./usr/share/man/man1/tarnwick.1.gz",
    "./usr/share/zsh/vendor-completions/_tarnwick",
]

FULL = os.environ.get("TARNWICK_RELEASE_FULL") == "1"
ONLY_FULL = "the second and third release are made only with TARNWICK_RELEASE_FULL=1"

_scratch = None
_key = None  # the release key pair
_other_key = None
_stderr = {}  # each release's standard error


def own_make_env(**extra):
    """The environment for a `make` of our own: none of the settings of a make that
    runs these tests (its job server, its flags) reach it."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES")}
    env.update(extra)
    return env


def release(version, dist, epoch=None, make=False, signing_key=None, public_key=None):
    """Runs scripts/release, or with `make` the README's `make release` (which names
    the build directory relative to the source tree), with the key files given;
    returns the CompletedProcess (text)."""
    env = own_make_env(RELEASE_BUILD=RELEASE_BUILD, DIST=dist)
    for name in ("SOURCE_DATE_EPOCH", "SIGNING_KEY", "RELEASE_PUBLIC_KEY"):
        env.pop(name, None)
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = str(epoch)
    keys = {"SIGNING_KEY": signing_key, "RELEASE_PUBLIC_KEY": public_key}
    keys = {name: path for name, path in keys.items() if path is not None}
    argv = [os.path.join(SOURCE, "scripts", "release"), version]
    if make:
        argv = ["make", "-s", "-C", SOURCE, "release", f"VERSION={version}", f"DIST={dist}",
                f"RELEASE_BUILD={os.path.relpath(RELEASE_BUILD, SOURCE)}"]
        argv += [f"{name}={path}" for name, path in keys.items()]
    else:
        env.update(keys)
    return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=1500)


def dist(which):
    return os.path.join(_scratch, which)


def setUpModule():
    """A signed release of 9.9.9 with a SOURCE_DATE_EPOCH (by `make`) and the same
    unsigned; when FULL, a second signed one with the same epoch and an unsigned one
    without it."""
    global _scratch, _key, _other_key
    _scratch = tempfile.mkdtemp(prefix="tarnwick-release-")
    os.chmod(_scratch, 0o755)
    _key = KeyPair(_scratch, "release")
    _other_key = KeyPair(_scratch, "other")
    releases = [("first", EPOCH, True), ("unsigned", EPOCH, False)]
    if FULL:
        releases += [("second", EPOCH, True), ("commit-date", None, False)]
    for which, epoch, signed in releases:
        keys = dict(signing_key=_key.secret, public_key=_key.public) if signed else {}
        result = release(VERSION, dist(which), epoch, make=which == "first", **keys)
        if result.returncode != 0:
            raise AssertionError(f"scripts/release {VERSION} failed ({result.returncode}):\n"
                                 f"{result.stdout}{result.stderr}")
        _stderr[which] = result.stderr


def tearDownModule():
    if _scratch:
        shutil.rmtree(_scratch, ignore_errors=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def program_lines(program, home):
    """The `version` lines of `program`."""
    result = subprocess.run([program, "version"], env={"HOME": home, "PATH": "/usr/bin:/bin"},
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"{program} version: {result.returncode} {result.stderr!r}")
    return [l for l in result.stdout.decode().splitlines()
            if l.startswith(("Version:", "Git Commit:", "Build Date:"))]


class ArchiveTest(harness.Case):
    def archive(self, which="first"):
        return os.path.join(dist(which), asset_name(VERSION))

    def test_writes_exactly_the_five_files_signed_and_four_unsigned(self):
        unsigned = [DEB, DEBUG, asset_name(VERSION), asset_name(VERSION) + ".sha256"]
        self.assertEqual(sorted(os.listdir(dist("first"))),
                         sorted(unsigned + [asset_name(VERSION) + ".sha256.sig"]))
        self.assertEqual(sorted(os.listdir(dist("unsigned"))), unsigned)

    def test_members_in_the_order_update_needs(self):
        with tarfile.open(self.archive()) as tar:
            members = tar.getmembers()
        self.assertEqual([(m.name, m.type, m.mode) for m in members], [
            (NAME, tarfile.DIRTYPE, 0o755),
            (NAME + "/LICENSE", tarfile.REGTYPE, 0o644),
            (NAME + "/README.md", tarfile.REGTYPE, 0o644),
            (NAME + "/_tarnwick", tarfile.REGTYPE, 0o644),
            (NAME + "/tarnwick", tarfile.REGTYPE, 0o755),
            (NAME + "/tarnwick.1", tarfile.REGTYPE, 0o644),
            (NAME + "/tarnwick.bash", tarfile.REGTYPE, 0o644),
            (NAME + "/tarnwick.fish", tarfile.REGTYPE, 0o644),
        ])
        for m in members:
            self.assertEqual((m.uid, m.gid, m.uname, m.gname, m.mtime), (0, 0, "", "", EPOCH),
                             m.name)

    def test_member_contents(self):
        build = os.path.dirname(os.path.abspath(harness.BIN))
        with tarfile.open(self.archive()) as tar:
            def member(name):
                return tar.extractfile(f"{NAME}/{name}").read()
            for name in ("LICENSE", "README.md"):
                self.assertEqual(member(name), read(os.path.join(SOURCE, name)), name)
            # The scripts name the program, not the version: the same as this build's.
            for name in ("tarnwick.bash", "_tarnwick", "tarnwick.fish"):
                self.assertEqual(member(name), read(os.path.join(build, "completions", name)), name)
            page = member("tarnwick.1").decode()
        self.assertTrue(page.startswith(
            '.TH "TARNWICK" 1 "2023\\-11\\-14" "tarnwick 9.9.9" "User Commands"\n'), page[:200])

    def test_checksum_line(self):
        digest = hashlib.sha256(read(self.archive())).hexdigest()
        self.assertEqual(read(self.archive() + ".sha256"),
                         f"{digest}  {asset_name(VERSION)}\n".encode())

    @unittest.skipUnless(FULL, ONLY_FULL)
    def test_same_commit_and_epoch_give_the_same_bytes(self):
        for name in (asset_name(VERSION), asset_name(VERSION) + ".sha256",
                     asset_name(VERSION) + ".sha256.sig", DEB, DEBUG):
            self.assertEqual(read(os.path.join(dist("first"), name)),
                             read(os.path.join(dist("second"), name)), name)
        # gzip -n: no file name and no time in the gzip header.
        header = read(self.archive())[:10]
        self.assertEqual(header[3] & 0x08, 0)
        self.assertEqual(header[4:8], b"\0\0\0\0")

    @unittest.skipUnless(FULL, ONLY_FULL)
    def test_without_an_epoch_the_commit_dates_the_release(self):
        # The commit of the source tree's own checkout; outside one, the fixed
        # development date.
        top = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True)
        epoch = 0
        if top.returncode == 0 and os.path.realpath(top.stdout.strip()) == os.path.realpath(SOURCE):
            epoch = int(subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"],
                                       capture_output=True, text=True, check=True).stdout)
        date = subprocess.run(["date", "-u", "-d", f"@{epoch}", "+%Y-%m-%dT%H:%M:%SZ"],
                              capture_output=True, text=True, check=True).stdout.strip()
        with tarfile.open(self.archive("commit-date")) as tar:
            program = tar.extractfile(f"{NAME}/tarnwick").read()
            mtimes = {m.mtime for m in tar.getmembers()}
        self.assertEqual(mtimes, {epoch})
        path = os.path.join(self.tmp, "tarnwick")
        with open(path, "wb") as f:
            f.write(program)
        os.chmod(path, 0o755)
        self.bootstrap()
        self.assertEqual(program_lines(path, self.home)[2], "Build Date:    " + date)


def archive_program(which="first"):
    """The program's bytes from the archive of release `which`."""
    with tarfile.open(os.path.join(dist(which), asset_name(VERSION))) as tar:
        return tar.extractfile(f"{NAME}/tarnwick").read()


def program_of(which, directory):
    """The program of release `which`, written to `directory`."""
    path = os.path.join(directory, "tarnwick")
    with open(path, "wb") as f:
        f.write(archive_program(which))
    os.chmod(path, 0o755)
    return path


def elf_text(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, text=True, check=True,
                          timeout=60).stdout


def sections(path):
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", elf_text("readelf", "-S", "-W", path),
                          re.M))


def build_id(path):
    return re.search(r"Build ID: ([0-9a-f]+)", elf_text("readelf", "-n", path)).group(1)


class DebugFileTest(harness.Case):
    """The program of both artefacts is stripped; its symbols are in the debug file
    beside the release, which the program names as a debugger looks it up."""

    def setUp(self):
        super().setUp()
        self.program = program_of("first", self.tmp)
        self.debug = os.path.join(dist("first"), DEBUG)

    def test_program_keeps_no_symbols_and_the_debug_file_has_them(self):
        self.assertFalse(sections(self.program) & {".symtab", ".strtab", ".comment", ".note"},
                         sections(self.program))
        self.assertIn(".symtab", sections(self.debug))
        symbols = elf_text("nm", "--defined-only", self.debug).splitlines()
        self.assertTrue(any(line.endswith(" T main") for line in symbols))
        self.assertEqual(os.stat(self.debug).st_mode & 0o777, 0o644)

    def test_program_names_its_debug_file(self):
        self.assertEqual(build_id(self.program), build_id(self.debug))
        # .gnu_debuglink: the file's name, zero-padded to 4 bytes, then its CRC-32.
        link = os.path.join(self.tmp, "debuglink")
        subprocess.run(["objcopy", "--dump-section", f".gnu_debuglink={link}", self.program,
                        os.path.join(self.tmp, "copy")], check=True, timeout=60)
        data = read(link)
        name = data[:data.index(b"\0")]
        self.assertEqual(name, DEBUG.encode())
        self.assertEqual(int.from_bytes(data[-4:], "little"), zlib.crc32(read(self.debug)))


class RefusalTest(harness.Case):
    def test_versions_the_program_would_not_write(self):
        cases = [
            ("v9.9.9", 'is not a release version: write it as 9.9.9'),
            ("9.9", 'is not a release version: write it as 9.9.0'),
            ("9.9.9.9", "is not a release version: Invalid Semantic Version"),
            ("09.9.9", "is not a release version: Invalid Semantic Version"),
            ("9.9.9-", "is not a release version: Invalid Semantic Version"),
            ("9.9.9 ", "is not a release version: Invalid Semantic Version"),
            ("../9.9.9", "is not a release version: Invalid Semantic Version"),
        ]
        for version, reason in cases:
            with self.subTest(version=version):
                out = os.path.join(self.tmp, "dist")
                result = release(version, out)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr,
                                 f'tarnwick-release-version: "{version}" {reason}\n'
                                 f"release refused: nothing was written to {out}\n")
                self.assertFalse(os.path.exists(out))

    def test_no_version(self):
        result = release("", os.path.join(self.tmp, "dist"))
        self.assertEqual((result.returncode, result.stderr), (2, "usage: scripts/release VERSION\n"))
        result = subprocess.run(["make", "-s", "-C", SOURCE, "release", "VERSION="],
                                env=own_make_env(), capture_output=True, text=True, timeout=600)
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.startswith("usage: make release VERSION=x.y.z\n"),
                        result.stderr)


class RoundTripTest(UpdateCase):
    def test_update_installs_the_release(self):
        archive = os.path.join(dist("first"), asset_name(VERSION))
        self.service.latest_tag("v" + VERSION)
        self.service.download(VERSION, asset_name(VERSION), Body(path=archive))
        self.service.download(VERSION, asset_name(VERSION) + ".sha256",
                              Body(path=archive + ".sha256", content_type="text/plain"))
        before = program_lines(harness.BIN, self.home)
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stdout)
        stdout = result.stdout.decode()
        self.assertTrue(stdout.startswith(self.lines_until_download(VERSION)), stdout)
        self.assertTrue(stdout.endswith(
            "🎉 Update successful! Restart tarnwick to use the new version.\n"), stdout)
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertNoSideFiles(self.bin_dir)
        # The installed program is the release, from this same checkout.
        self.assertEqual(program_lines(self.program, self.home), [
            "Version: 9.9.9", before[1], "Build Date:    2023-11-14T22:13:20Z"])
        # And it is up to date now.
        again = self.update()
        self.assertEqual(again.returncode, 0, again.stdout)
        self.assertTrue(again.stdout.decode().endswith("✅ Already using the latest version\n"))


def publish_signed(case, version, archive, key):
    """Publishes `archive` as release `version` on the case's release service,
    with its checksum file signed by `key`."""
    name = asset_name(version)
    checksum = f"{hashlib.sha256(archive).hexdigest()}  {name}\n".encode()
    case.service.release(version, archive, checksum=checksum)
    case.service.download(version, name + ".sha256.sig", Body(key.sign(checksum, case.tmp)))


def section_span(program, name):
    """The file offsets [start, end) of the section `name` of `program`."""
    for line in elf_text("readelf", "-S", "-W", program).splitlines():
        fields = line.replace("[ ", "[").split()
        if len(fields) > 5 and fields[1] == name:
            offset, size = int(fields[4], 16), int(fields[5], 16)
            return offset, offset + size
    raise AssertionError(f"{program} has no section {name}")


class SignatureTest(harness.Case):
    def checksum(self, which="first"):
        return os.path.join(dist(which), asset_name(VERSION) + ".sha256")

    def test_signify_verifies_the_checksum_file_with_the_public_key(self):
        result = subprocess.run(["signify-openbsd", "-V", "-p", _key.public, "-m",
                                 self.checksum()], capture_output=True, text=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout), (0, "Signature Verified\n"),
                         result.stderr)
        result = subprocess.run(["signify-openbsd", "-V", "-p", _other_key.public, "-m",
                                 self.checksum()], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "signify-openbsd: verification failed: checked against "
                                        "wrong key\n")

    def test_the_signed_program_holds_the_public_key_and_the_unsigned_none(self):
        signed = program_of("first", self.tmp)
        self.assertEqual(section_bytes(signed, self.tmp), _key.blob())
        unsigned_dir = os.path.join(self.tmp, "unsigned")
        os.makedirs(unsigned_dir)
        unsigned = program_of("unsigned", unsigned_dir)
        self.assertEqual(section_bytes(unsigned, self.tmp), bytes(42))
        # The key is the only difference: one build, given its key after linking.
        a, b = read(signed), read(unsigned)
        self.assertEqual(len(a), len(b))
        start, end = section_span(signed, ".tarnwick_release_key")
        self.assertEqual(section_span(unsigned, ".tarnwick_release_key"), (start, end))
        self.assertEqual(a[:start] + a[end:], b[:start] + b[end:])
        self.assertEqual(read(os.path.join(dist("first"), DEBUG)),
                         read(os.path.join(dist("unsigned"), DEBUG)))

    def test_an_unsigned_release_says_so_in_one_line(self):
        line = ("unsigned release: without SIGNING_KEY and RELEASE_PUBLIC_KEY its program holds "
                "no release key and update checks the checksum alone")
        self.assertEqual([l for l in _stderr["unsigned"].splitlines() if "unsigned" in l], [line])
        self.assertNotIn("unsigned", _stderr["first"])

    def test_the_secret_key_is_in_no_artefact_and_not_in_the_build_tree(self):
        line, secret = _key.secret_bytes()
        contents = {}
        for name in os.listdir(dist("first")):
            contents[name] = read(os.path.join(dist("first"), name))
        with tarfile.open(os.path.join(dist("first"), asset_name(VERSION))) as tar:
            for member in tar.getmembers():
                if member.isfile():
                    contents[member.name] = tar.extractfile(member).read()
        contents[DEB + " (files)"] = subprocess.run(
            ["dpkg-deb", "--fsys-tarfile", os.path.join(dist("first"), DEB)],
            capture_output=True, check=True, timeout=60).stdout
        for name, data in contents.items():
            self.assertNotIn(secret, data, name)
            self.assertNotIn(line, data, name)
        result = subprocess.run(["grep", "-rlF", line.decode(), RELEASE_BUILD],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual((result.returncode, result.stdout), (1, ""))


class KeyRefusalTest(harness.Case):
    """Key files that cannot make a signed release: refused, nothing written."""

    def refused(self, status, last_line, **keys):
        out = os.path.join(self.tmp, "dist")
        result = release(VERSION, out, EPOCH, **keys)
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertEqual(result.stderr.splitlines()[-1],
                         f"release refused: {last_line}; nothing was written to {out}")
        self.assertFalse(os.path.exists(out))
        return result

    def test_both_keys_or_neither(self):
        for keys in (dict(signing_key=_key.secret), dict(public_key=_key.public),
                     dict(signing_key=_key.secret, public_key="")):
            with self.subTest(keys=keys):
                result = self.refused(2, "SIGNING_KEY and RELEASE_PUBLIC_KEY are given together "
                                         "or not at all", **keys)
                self.assertEqual(len(result.stderr.splitlines()), 1)

    def test_key_files_that_cannot_be_read(self):
        missing = os.path.join(self.tmp, "missing.sec")
        self.refused(1, f"cannot read the key file {missing}", signing_key=missing,
                     public_key=_key.public)
        self.refused(1, f"cannot read the key file {self.tmp}", signing_key=_key.secret,
                     public_key=self.tmp)

    def test_a_secret_key_in_the_source_tree(self):
        inside = tempfile.mkdtemp(prefix=".tarnwick-test-key-", dir=SOURCE)
        self.addCleanup(shutil.rmtree, inside, True)
        secret = os.path.join(inside, "release.sec")
        shutil.copy(_key.secret, secret)
        self.refused(1, f"SIGNING_KEY lies in the source tree {os.path.realpath(SOURCE)}: keep "
                        "it outside", signing_key=secret, public_key=_key.public)

    def test_a_public_key_the_program_cannot_hold(self):
        result = self.refused(1, "RELEASE_PUBLIC_KEY is no key the program can hold",
                              signing_key=_key.secret, public_key=_key.secret)
        self.assertIn(f"tarnwick-release-key: {_key.secret} is not a signify public key: the "
                      "second line is not base64 of 42 bytes\n", result.stderr)

    def test_a_signing_key_that_is_no_secret_key(self):
        self.refused(1, "SIGNING_KEY did not sign", signing_key=_key.public,
                     public_key=_key.public)

    def test_a_public_key_of_another_pair(self):
        result = self.refused(1, "RELEASE_PUBLIC_KEY does not verify what SIGNING_KEY signs",
                              signing_key=_key.secret, public_key=_other_key.public)
        self.assertIn("signify-openbsd: verification failed: checked against wrong key\n",
                      result.stderr)


class SignedRoundTripTest(UpdateCase):
    """The program of the signed release, installed, updates only to releases its
    key signed."""

    def setUp(self):
        super().setUp()
        shutil.copy(program_of("first", self.tmp), self.program)
        self.current = VERSION
        self.before = read(self.program)

    def publish(self, key):
        version = "10.0.0"
        archive = tar_gz([(f"tarnwick_{version}_linux_amd64/tarnwick", b"#!/bin/sh\necho 10\n")])
        publish_signed(self, version, archive, key)
        return version

    def test_another_keys_release_is_refused(self):
        version = self.publish(_other_key)
        result = self.update()
        self.assertFailure(result, self.lines_until_download(version) +
                           f"❌ Signature made with another key: key number {_other_key.number}, "
                           f"this program trusts {_key.number}\n")
        self.assertEqual(read(self.program), self.before)
        self.assertEqual(os.listdir(self.tmpdir), [])

    def test_a_release_the_key_signed_installs(self):
        self.publish(_key)
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(read(self.program), b"#!/bin/sh\necho 10\n")


class StaticProgramTest(harness.Case):
    def test_needs_no_shared_library_and_no_interpreter(self):
        program = program_of("first", self.tmp)
        self.assertNotIn("(NEEDED)", elf_text("readelf", "-d", "-W", program))
        self.assertNotIn("INTERP", elf_text("readelf", "-l", "-W", program))


@unittest.skipUnless(os.geteuid() == 0, "makes device nodes and changes its root")
class BareRootTest(UpdateCase):
    """The archive's program in a root that holds nothing but itself (/bin/tarnwick),
    the test authority's certificate as the system's CA bundle, the device nodes
    of /dev and an empty /tmp and /home, with /proc mounted: it starts, makes its
    store and replaces itself with a release from the local release service, which
    it reaches through the proxy. No library, no loader, no configuration of the
    system's."""

    LATEST = "9.9.10"

    def make_root(self, bundle):
        root = os.path.join(self.tmp, "root")
        for name in ("bin", "dev", "proc", "tmp", "home"):
            os.makedirs(os.path.join(root, name))
        os.chmod(os.path.join(root, "tmp"), 0o1777)
        for name, minor in (("null", 3), ("zero", 5), ("random", 8), ("urandom", 9)):
            os.mknod(os.path.join(root, "dev", name), 0o666 | stat.S_IFCHR, os.makedev(1, minor))
        program_of("first", os.path.join(root, "bin"))
        if bundle:
            os.makedirs(os.path.dirname(root + bundle), exist_ok=True)
            shutil.copy(authority().ca_cert, root + bundle)
        return root

    def in_root(self, root, *args):
        """Runs /bin/tarnwick of `root` with `args`, in a mount namespace of its own
        where /proc is mounted inside the root."""
        script = 'root=$1; shift; mount -t proc proc "$root/proc" && exec chroot "$root" "$@"'
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/home",
               "HTTPS_PROXY": self.service.proxy}
        return subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", root, "/bin/tarnwick",
                               *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60)

    def check_root(self, bundle):
        root = self.make_root(bundle)
        program = os.path.join(root, "bin", "tarnwick")
        first = self.in_root(root, "version")
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(first.stdout.decode().splitlines()[-3:], [
            f"Version: {VERSION}", "Git Commit:    " + program_lines(harness.BIN, self.home)[1]
            .split()[-1], "Build Date:    2023-11-14T22:13:20Z"])
        data = os.path.join(root, "home", ".local", "share", "tarnwick")
        self.assertTrue(os.path.isfile(os.path.join(data, "config.yaml")))
        self.assertTrue(os.path.isfile(os.path.join(data, "tarnwick_db", "store.db")))

        # The program is the signed release's: the checksum file is signed with its key.
        archive = read(os.path.join(dist("first"), asset_name(VERSION)))
        publish_signed(self, self.LATEST, archive, _key)
        before = os.stat(program).st_ino
        result = self.in_root(root, "update")
        self.assertEqual(
            (result.returncode, WORK_DIR.sub("tarnwick-update-N", result.stdout.decode())),
            (0, "🔍 Checking for updates...\n"
                f"Current version: {VERSION}\n"
                f"Latest version: {self.LATEST}\n"
                f"🔄 Updating from {VERSION} to {self.LATEST}...\n"
                "exePath /bin/tarnwick\n"
                "Replaced /bin/tarnwick with /tmp/tarnwick-update-N/tarnwick\n"
                "🎉 Update successful! Restart tarnwick to use the new version.\n"),
            result.stderr)
        self.assertNotEqual(os.stat(program).st_ino, before)
        self.assertEqual(read(program), archive_program())
        self.assertEqual(os.listdir(os.path.join(root, "tmp")), [])
        self.assertEqual(sorted(os.listdir(os.path.join(root, "bin"))), ["tarnwick"])
        again = self.in_root(root, "version")
        self.assertEqual(again.returncode, 0, again.stderr)

    def test_debian_bundle(self):
        self.check_root("/etc/ssl/certs/ca-certificates.crt")

    def test_fedora_bundle(self):
        self.check_root("/etc/pki/tls/certs/ca-bundle.crt")

    def test_no_bundle_fails_before_anything_is_written(self):
        root = self.make_root(None)
        self.assertEqual(self.in_root(root, "version").returncode, 0)
        self.service.release(self.LATEST, b"never fetched")
        program = os.path.join(root, "bin", "tarnwick")
        before = os.stat(program)
        result = self.in_root(root, "update")
        self.assertEqual(
            (result.returncode, result.stdout.decode()),
            (1, "🔍 Checking for updates...\n"
                '❌ Error checking version: Get "https://api.github.com/repos/velmora/tarnwick/'
                'releases/latest": no trusted certificates: SSL_CERT_FILE and SSL_CERT_DIR are '
                "not set, and none of /etc/ssl/certs/ca-certificates.crt, "
                "/etc/pki/tls/certs/ca-bundle.crt, /etc/pki/ca-trust/extracted/pem/"
                "tls-ca-bundle.pem, /etc/ssl/ca-bundle.pem, /etc/ssl/cert.pem, or the directory "
                "/etc/ssl/certs exists\n"))
        self.assertEqual(self.service.connects, [])
        self.assertEqual(os.listdir(os.path.join(root, "tmp")), [])
        self.assertEqual(sorted(os.listdir(os.path.join(root, "bin"))), ["tarnwick"])
        self.assertEqual(os.stat(program).st_ino, before.st_ino)
        self.assertEqual(read(program), archive_program())


class DebianPackageTest(harness.Case):
    def setUp(self):
        super().setUp()
        self.deb = os.path.join(dist("first"), DEB)

    def dpkg_deb(self, *args):
        return subprocess.run(["dpkg-deb", *args], capture_output=True, text=True, check=True,
                              timeout=60).stdout

    def test_control_fields(self):
        fields = {}
        for line in self.dpkg_deb("-f", self.deb).splitlines():
            if not line.startswith(" "):
                key, _, value = line.partition(": ")
                fields[key] = value
        self.assertEqual(fields["Package"], "tarnwick")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], "amd64")
        # The program is one static file; tag bump runs git.
        self.assertNotIn("Depends", fields)
        self.assertEqual(fields["Recommends"], "git")

    def test_files_in_debian_places_and_the_program_runs(self):
        listing = self.dpkg_deb("-c", self.deb).splitlines()
        files = sorted(line.split()[-1] for line in listing if not line.startswith("d"))
        self.assertEqual(files, DEB_FILES)
        for line in listing:
            self.assertEqual(line.split()[1], "root/root", line)

        root = os.path.join(self.tmp, "root")
        self.dpkg_deb("-x", self.deb, root)
        program = os.path.join(root, "usr", "bin", "tarnwick")
        self.assertEqual(os.stat(program).st_mode & 0o777, 0o755)
        with tarfile.open(os.path.join(dist("first"), asset_name(VERSION))) as tar:
            self.assertEqual(read(program), tar.extractfile(f"{NAME}/tarnwick").read())
            page = tar.extractfile(f"{NAME}/tarnwick.1").read()
        self.bootstrap()
        self.assertEqual(program_lines(program, self.home)[0], "Version: 9.9.9")

        packed_page = os.path.join(root, "usr", "share", "man", "man1", "tarnwick.1.gz")
        self.assertEqual(gzip.decompress(read(packed_page)), page)
        result = subprocess.run(["man", "--warnings", "-l", packed_page], capture_output=True,
                                env=self.env(MANWIDTH="80"), timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertIn(b"tarnwick 9.9.9", result.stdout)


    def test_documents(self):
        root = os.path.join(self.tmp, "root")
        self.dpkg_deb("-x", self.deb, root)
        doc = os.path.join(root, "usr", "share", "doc", "tarnwick")
        self.assertEqual(read(os.path.join(doc, "copyright")),
                         read(os.path.join(SOURCE, "packaging", "copyright")))
        self.assertEqual(read(os.path.join(root, "usr", "share", "lintian", "overrides",
                                           "tarnwick")),
                         read(os.path.join(SOURCE, "packaging", "lintian-overrides")))
        self.bootstrap()
        commit = program_lines(os.path.join(root, "usr", "bin", "tarnwick"),
                               self.home)[1].split()[-1]
        changelog = read(os.path.join(doc, "changelog.gz"))
        self.assertEqual(changelog[3] & 0x08, 0)  # gzip -n: no name and no time
        self.assertEqual(changelog[4:8], b"\0\0\0\0")
        self.assertEqual(gzip.decompress(changelog).decode(),
                         f"tarnwick ({VERSION}) unstable; urgency=medium\n"
                         "\n"
                         f"  * Release {VERSION}.\n"
                         f"  * Built from commit {commit}.\n"
                         "\n"
                         " -- The tarnwick developers <dev@tarnwick.invalid>  "
                         "Tue, 14 Nov 2023 22:13:20 +0000\n")

    def test_lintian_finds_no_error_warning_or_pedantic_tag(self):
        result = subprocess.run(["lintian", "--pedantic", "--fail-on", "error,warning,pedantic",
                                 self.deb], capture_output=True, text=True, timeout=300)
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)


if __name__ == "__main__":
    unittest.main()
