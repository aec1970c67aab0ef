"""`tarnwick update`: the latest-release lookup, the download and the checksum
check, against a local stand-in for the release service."""

import hashlib
import json
import os
import shutil
import socket
import stat
import subprocess
import unittest

import harness
from update_fixtures import (API_HOST, DOWNLOAD_HOST, LATEST_PATH, OBJECTS_HOST, RELEASE_BASE,
                             WORK_DIR, Body, Cut, Redirect, UpdateCase, asset_name, authority,
                             tar_gz)

NEW_PROGRAM = b"#!/bin/sh\necho new program\n"


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class SuccessTest(UpdateCase):
    def test_installs_the_release_and_leaves_nothing_behind(self):
        self.service.release("9.9.9", tar_gz([("tarnwick_9.9.9_linux_amd64/tarnwick", NEW_PROGRAM)]))
        result = self.update(TMPDIR=self.tmpdir + "/")
        self.assertEqual(result.returncode, 0, result.stdout)
        stdout = result.stdout.decode()
        match = WORK_DIR.search(stdout)
        self.assertIsNotNone(match, stdout)
        work = self.tmpdir + "/" + match.group(0)
        self.assertEqual(stdout, self.lines_until_download("9.9.9") +
                         f"Replaced {self.program} with {work}/tarnwick\n"
                         "🎉 Update successful! Restart tarnwick to use the new version.\n")
        self.assertEqual(self.read(self.program), NEW_PROGRAM)
        self.assertEqual(stat.S_IMODE(os.stat(self.program).st_mode), 0o755 & ~umask())
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertNoSideFiles(self.bin_dir)
        # The installed file is the new program.
        self.assertEqual(subprocess.run([self.program], capture_output=True).stdout, b"new program\n")

    def test_requests_are_plain_gets_in_order(self):
        self.service.release("9.9.9", tar_gz([("x/tarnwick", NEW_PROGRAM)]))
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stdout)
        name = asset_name("9.9.9")
        self.assertEqual([(m, h, p) for m, h, p, _ in self.service.requests], [
            ("GET", API_HOST, LATEST_PATH),
            ("GET", DOWNLOAD_HOST, f"{RELEASE_BASE}/v9.9.9/{name}"),
            ("GET", OBJECTS_HOST, f"/release-assets/9.9.9/{name}"),
            ("GET", DOWNLOAD_HOST, f"{RELEASE_BASE}/v9.9.9/{name}.sha256"),
            ("GET", OBJECTS_HOST, f"/release-assets/9.9.9/{name}.sha256"),
        ])
        for _, _, _, headers in self.service.requests:
            self.assertEqual(sorted(headers), ["accept", "host", "user-agent"])
            self.assertEqual(headers["accept"], "*/*")

    def test_an_older_release_is_installed_too(self):
        # Versions are compared as texts: any difference updates.
        self.service.release("0.0.1", tar_gz([("x/tarnwick", NEW_PROGRAM)]))
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.read(self.program), NEW_PROGRAM)


class UpToDateTest(UpdateCase):
    def test_same_version_changes_nothing(self):
        self.service.latest_tag("v" + self.current)
        before = self.read(self.program)
        result = self.update("ignored", "words")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.decode(),
                         "🔍 Checking for updates...\n"
                         f"Current version: {self.current}\n"
                         f"Latest version: {self.current}\n"
                         "✅ Already using the latest version\n")
        self.assertEqual(len(self.service.requests), 1)
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertEqual(self.read(self.program), before)


class LatestVersionTest(UpdateCase):
    def test_one_leading_v_is_removed(self):
        cases = [("v1.4.0", "1.4.0"), ("1.4.0", "1.4.0"), ("vv2", "v2"), ("V1.4.0", "V1.4.0")]
        for tag, latest in cases:
            with self.subTest(tag=tag):
                self.service.requests.clear()
                self.service.latest_tag(tag)
                result = self.update()
                self.assertEqual(result.stdout.decode().splitlines()[2], "Latest version: " + latest)
                # The release is looked up under "v" + the version, whatever the tag was.
                self.assertEqual(self.service.requests[1][2],
                                 f"{RELEASE_BASE}/v{latest}/{asset_name(latest)}")

    def test_white_space_is_refused(self):
        # The version is taken as the service sent it, white space included, and
        # a blank cannot stand in a release's address: nothing more is asked.
        self.service.latest_tag(" v1.4.0 ")
        result = self.update()
        self.assertFailure(result, "🔍 Checking for updates...\n"
                           '❌ Error checking version: latest version " v1.4.0 " cannot be one '
                           "segment of a release's address (it holds a blank)\n")
        self.assertEqual(len(self.service.requests), 1)
        self.assertEqual(os.listdir(self.tmpdir), [])

    def test_no_tag_gives_an_empty_version_and_ends_in_a_mismatch(self):
        name = "tarnwick__linux_amd64.tar.gz"
        for document in [b'{"name": "x"}', b'{"tag_name": null}', b"null", b'{"tag_name": "v"}']:
            with self.subTest(document=document):
                shutil.rmtree(self.tmpdir)
                os.makedirs(self.tmpdir)
                self.service.requests.clear()
                self.service.latest(Body(document))
                result = self.update()
                not_found = hashlib.sha256(b"Not Found").hexdigest()
                self.assertFailure(result, self.lines_until_download("") +
                                   "❌ Checksum mismatch!\n"
                                   "Expected: Not Found\n"
                                   f"Actual:   {not_found}  {name}\n")
                self.assertEqual([p for _, _, p, _ in self.service.requests[1:]],
                                 [f"{RELEASE_BASE}/v/{name}", f"{RELEASE_BASE}/v/{name}.sha256"])
                self.assertEqual(os.listdir(self.tmpdir), [])

    def test_other_members_of_any_type_are_ignored(self):
        document = {"url": 5, "assets": [{"tag_name": 7}], "draft": False, "body": None,
                    "author": {"login": "x"}, "tag_name": "v" + self.current}
        self.service.latest(Body(json.dumps(document).encode()))
        result = self.update()
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.decode().splitlines()[-1], "✅ Already using the latest version")


class LookupFailureTest(UpdateCase):
    def check(self, result, message):
        self.assertFailure(result, f"🔍 Checking for updates...\n❌ {message}\n")
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertEqual(self.read(self.program), self.read(harness.BIN))

    def test_bodies_that_are_not_one_object_or_null(self):
        cases = [
            (b"<html><body>Not Found</body></html>",
             "parse error at line 1, column 1: syntax error while parsing value - "
             "invalid literal; last read: '<'"),
            (b"", "parse error at line 1, column 1: syntax error while parsing value - "
                  "unexpected end of input; expected '[', '{', or a literal"),
            (b"[]", "the release document is an array, not an object or null"),
            (b'"v1.0.0"', "the release document is a string, not an object or null"),
            (b'{"tag_name": 5}', "\"tag_name\" is a number, not text or null"),
            (b'{"tag_name": ["v1"]}', "\"tag_name\" is an array, not text or null"),
            (b'{"tag_name": "v1"} {"tag_name": "v2"}',
             "parse error at line 1, column 20: syntax error while parsing value - "
             "unexpected '{'; expected end of input"),
            (b'{"tag_name": "v1"}x',
             "parse error at line 1, column 19: syntax error while parsing value - "
             "invalid literal; last read: '\"v1\"}x'; expected end of input"),
        ]
        for body, cause in cases:
            with self.subTest(body=body):
                self.service.latest(Body(body, status=404, content_type="text/html"))
                self.check(self.update(), "Error parsing JSON response: " + cause)

    def test_a_body_cut_short_is_a_json_error(self):
        document = b'{"tag_name": "v9.9.9", "body": "long notes"}'
        self.service.latest(Cut(document[:20], len(document)))
        self.check(self.update(),
                   "Error parsing JSON response: parse error at line 1, column 21: syntax error "
                   "while parsing value - invalid string: missing closing quote; "
                   "last read: '\"v9.9.9'")

    def test_the_certificate_is_verified(self):
        self.service.latest_tag("v" + self.current)
        self.check(self.update(SSL_CERT_FILE=None),
                   f'Error checking version: Get "https://{API_HOST}{LATEST_PATH}": '
                   "SSL certificate problem: unable to get local issuer certificate")

    def test_redirect_loop(self):
        self.service.latest(Redirect(f"https://{API_HOST}{LATEST_PATH}"))
        self.check(self.update(),
                   f'Error checking version: Get "https://{API_HOST}{LATEST_PATH}": '
                   "stopped after 10 redirects")

    def chain(self, redirects):
        """LATEST_PATH redirects `redirects` times, across hosts, to the document."""
        hops = [(API_HOST, LATEST_PATH)] + [
            ((DOWNLOAD_HOST, OBJECTS_HOST)[i % 2], f"/hop/{i}") for i in range(1, redirects + 1)]
        for (host, path), (next_host, next_path) in zip(hops, hops[1:]):
            self.service.serve(host, path, Redirect(f"https://{next_host}{next_path}",
                                                    status=(301, 302, 303, 307, 308)[len(path) % 5]))
        doc = json.dumps({"tag_name": "v" + self.current}).encode()
        self.service.serve(*hops[-1], Body(doc))
        return hops

    def test_ten_redirects_are_followed(self):
        self.chain(10)
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(len(self.service.requests), 11)

    def test_an_eleventh_redirect_fails(self):
        hops = self.chain(11)
        host, path = hops[10]
        self.check(self.update(),
                   f'Error checking version: Get "https://{host}{path}": stopped after 10 redirects')
        self.assertEqual(len(self.service.requests), 11)

    def test_proxy_that_refuses_the_connection(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        result = self.update(HTTPS_PROXY=f"http://127.0.0.1:{port}")
        out = result.stdout.decode()
        self.assertRegex(out, rf'^🔍 Checking for updates...\n❌ Error checking version: Get '
                              rf'"https://{API_HOST}{LATEST_PATH}": Failed to connect to 127.0.0.1 '
                              rf'port {port} after \d+ ms: Couldn\'t connect to server\n$')
        self.assertEqual(result.returncode, 1)


class NetworkTextTest(UpdateCase):
    """Text from the release service reaches the terminal with its non-printable
    characters escaped as \\x1b, \\n, \\u202e; printable text, non-ASCII included,
    byte for byte."""

    def test_tag_names(self):
        not_found = hashlib.sha256(b"Not Found").hexdigest()

        def refused(quoted):
            # A version with a control character is refused before anything is
            # downloaded, the version shown quoted and escaped.
            return ("🔍 Checking for updates...\n"
                    f"❌ Error checking version: latest version {quoted} cannot be one segment "
                    "of a release's address (it holds a control character)\n")

        def mismatch(shown):
            return (self.lines_until_download(shown) +
                    "❌ Checksum mismatch!\nExpected: Not Found\n"
                    f"Actual:   {not_found}  {asset_name(shown)}\n")

        cases = [
            # tag name, the whole output
            ("v1.0\x1b[2J\x1b]0;owned\x07", refused('"1.0\\x1b[2J\\x1b]0;owned\\a"')),
            ("v1.0\r\n🎉 Update successful!", refused('"1.0\\r\\n🎉 Update successful!"')),
            ("v1.0\u202e\u009b", refused('"1.0\\u202e\\u009b"')),
            ("v1.0\u202e", mismatch("1.0\\u202e")),
            ("v1.0-é\"", mismatch("1.0-é\"")),
        ]
        for tag, output in cases:
            with self.subTest(tag=tag):
                self.service.latest_tag(tag)
                self.assertFailure(self.update(), output)
                self.assertEqual(self.read(self.program), self.read(harness.BIN))

    def test_whole_failure_lines(self):
        version = "9.9.9"
        name = asset_name(version)
        archive = tar_gz([("x/tarnwick", NEW_PROGRAM)])
        digest = hashlib.sha256(archive).hexdigest()
        self.service.release(version, archive, checksum=b"\x1b[31mabc\ndef \xff\n")
        self.assertFailure(self.update(), self.lines_until_download(version) +
                           "❌ Checksum mismatch!\n"
                           "Expected: \\x1b[31mabc\\ndef \\xff\n"
                           f"Actual:   {digest}  {name}\n")

        self.service.latest(Body(b'{"tag_name": "v1\xff"}'))
        self.assertFailure(self.update(),
                           "🔍 Checking for updates...\n❌ Error parsing JSON response: parse error at "
                           "line 1, column 17: syntax error while parsing value - invalid string: "
                           "ill-formed UTF-8 byte; last read: '\"v1\\xff'\n")


class ProxyAndTrustTest(UpdateCase):
    def setUp(self):
        super().setUp()
        self.service.latest_tag("v" + self.current)

    def assertUpToDate(self, result):
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout.decode().splitlines()[-1], "✅ Already using the latest version")

    def test_lower_case_proxy_variable(self):
        self.assertUpToDate(self.update(HTTPS_PROXY=None, https_proxy=self.service.proxy))
        self.assertEqual(self.service.connects, [API_HOST + ":443"])

    def test_upper_case_proxy_variable_wins(self):
        self.assertUpToDate(self.update(https_proxy="http://127.0.0.1:1"))

    def test_no_proxy_for_other_hosts_keeps_the_proxy(self):
        self.assertUpToDate(self.update(NO_PROXY="example.org,.example.net", no_proxy="localhost"))

    def test_certificate_directory(self):
        certs = os.path.join(self.tmp, "certs")
        os.makedirs(certs)
        shutil.copy(authority().ca_cert, os.path.join(certs, "test-ca.pem"))
        subprocess.run(["openssl", "rehash", certs], check=True, capture_output=True)
        self.assertUpToDate(self.update(SSL_CERT_FILE=None, SSL_CERT_DIR=certs))


class StartUpTest(UpdateCase):
    def test_other_commands_do_not_start_the_client(self):
        # Neither the network nor the trust store is touched by a command that
        # makes no request, even with the service's variables set. (LeakSanitizer
        # cannot run under a tracer.)
        trace = os.path.join(self.tmp, "trace")
        for args in [("version",), ("--help",), ("update", "--help")]:
            with self.subTest(args=args):
                result = subprocess.run(
                    ["strace", "-f", "-qq", "-e", "trace=socket,connect,open,openat", "-o", trace,
                     self.program, *args],
                    env=self.env(ASAN_OPTIONS="detect_leaks=0", **self.service.env()), cwd=self.tmp,
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(trace) as f:
                    calls = f.read()
                self.assertIn("tarnwick_db", calls)  # the trace did record the run
                self.assertNotIn("socket(", calls)
                self.assertNotIn("connect(", calls)
                self.assertNotIn("/etc/ssl", calls)
                self.assertNotIn(authority().ca_cert, calls)


class PlainHttpTest(UpdateCase):
    """A redirect to plain HTTP, of any of the three requests, is refused before
    anything is sent in clear text, whether the address would go through the
    proxy or straight to a server."""

    VERSION = "9.9.9"

    def test_no_request_is_made_in_clear_text(self):
        name = asset_name(self.VERSION)
        archive = tar_gz([("x/tarnwick", NEW_PROGRAM)])
        archive_path = f"{RELEASE_BASE}/v{self.VERSION}/{name}"
        checksum_objects = f"/release-assets/{self.VERSION}/{name}.sha256"
        steps = [
            # step, where the redirect is answered, the first line's words, what plain HTTP would give
            ("lookup", (API_HOST, LATEST_PATH), "Error checking version",
             json.dumps({"tag_name": "v0.0.1"}).encode()),
            ("archive", (DOWNLOAD_HOST, archive_path), "Error downloading update", archive),
            ("checksum", (OBJECTS_HOST, checksum_objects), "Error downloading checksum",
             f"{hashlib.sha256(archive).hexdigest()}  {name}\n".encode()),
        ]
        servers = [
            ("through the proxy", lambda path: f"http://{DOWNLOAD_HOST}{path}", {}),
            ("straight", lambda path: f"http://127.0.0.1:{self.service.port}{path}",
             {"NO_PROXY": "127.0.0.1"}),
        ]
        for step, (host, path), words, plain_body in steps:
            for server, address, env in servers:
                with self.subTest(step=step, server=server):
                    self.service.release(self.VERSION, archive)
                    self.service.plain_requests.clear()
                    plain = address("/plain" + path)
                    self.service.plain_routes = {"/plain" + path: Body(plain_body)}
                    self.service.serve(host, path, Redirect(plain))
                    result = self.update(**env)
                    head = ("🔍 Checking for updates...\n" if step == "lookup"
                            else self.lines_until_download(self.VERSION))
                    self.assertFailure(result, head + f'❌ {words}: Get "{plain}": '
                                       'protocol "http" disabled: only https is allowed\n')
                    self.assertEqual(self.service.plain_requests, [])
                    self.assertEqual(self.read(self.program), self.read(harness.BIN))
                    self.assertNoSideFiles(self.bin_dir)


class DownloadTest(UpdateCase):
    VERSION = "9.9.9"

    def setUp(self):
        super().setUp()
        self.name = asset_name(self.VERSION)
        self.archive = tar_gz([("x/tarnwick", NEW_PROGRAM)])
        self.digest = hashlib.sha256(self.archive).hexdigest()
        self.before = self.read(self.program)

    def head(self):
        return self.lines_until_download(self.VERSION)

    def assertProgramUnchanged(self):
        self.assertEqual(self.read(self.program), self.before)
        self.assertNoSideFiles(self.bin_dir)

    def test_error_pages_for_archive_and_checksum(self):
        self.service.latest_tag("v" + self.VERSION)  # no files: both answers are 404 pages
        result = self.update()
        self.assertFailure(result, self.head() +
                           "❌ Checksum mismatch!\n"
                           "Expected: Not Found\n"
                           f"Actual:   {hashlib.sha256(b'Not Found').hexdigest()}  {self.name}\n")
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertProgramUnchanged()

    def test_checksum_texts_that_do_not_match(self):
        d, n = self.digest, self.name
        for text in [d.upper() + "  " + n, d + " " + n, d + " *" + n, d + "  ./" + n,
                     d + "  dist/" + n, f"{d}  {n}\n{d}  other.tar.gz", d, ""]:
            with self.subTest(text=text):
                shutil.rmtree(self.tmpdir)
                os.makedirs(self.tmpdir)
                self.service.release(self.VERSION, self.archive, checksum=text.encode())
                result = self.update()
                # A line end inside the published text is shown escaped, on one line.
                shown = text.strip().replace("\n", "\\n")
                self.assertFailure(result, self.head() +
                                   f"❌ Checksum mismatch!\nExpected: {shown}\n"
                                   f"Actual:   {d}  {n}\n")
                self.assertEqual(os.listdir(self.tmpdir), [])
                self.assertProgramUnchanged()

    def test_checksum_texts_that_match(self):
        line = f"{self.digest}  {self.name}"
        for text in [line, line + "\n", line + "\r\n", " \t" + line + "\n\n",
                     "\u00a0\u2003" + line + "\u3000\u0085"]:
            with self.subTest(text=text):
                self.install("tarnwick")
                self.service.release(self.VERSION, self.archive, checksum=text.encode())
                result = self.update()
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual(self.read(self.program), NEW_PROGRAM)

    def test_archive_cut_short(self):
        self.service.release(self.VERSION, self.archive)
        self.service.download(self.VERSION, self.name, Cut(self.archive[:50], len(self.archive)))
        result = self.update()
        self.assertFailure(result, self.head() +
                           f"❌ Error writing update: transfer closed with "
                           f"{len(self.archive) - 50} bytes remaining to read\n")
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertProgramUnchanged()

    def test_archive_that_cannot_be_written(self):
        archive = os.urandom(300000)
        self.service.release(self.VERSION, archive)
        result = self.update_with_file_limit(100000)
        self.assertFailure(result, self.head() +
                           f"❌ Error writing update: write {self.tmpdir}/tarnwick-update-N/"
                           f"{self.name}: file too large\n")
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertProgramUnchanged()

    def test_archive_redirected_to_a_host_that_cannot_be_reached(self):
        self.service.release(self.VERSION, self.archive)
        path = f"{RELEASE_BASE}/v{self.VERSION}/{self.name}"
        self.service.serve(DOWNLOAD_HOST, path, Redirect("https://unreachable.example/a.tar.gz"))
        result = self.update()
        self.assertFailure(result, self.head() +
                           '❌ Error downloading update: Get "https://unreachable.example/a.tar.gz": '
                           "CONNECT tunnel failed, response 403\n")
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertProgramUnchanged()

    def test_checksum_redirect_loop(self):
        self.service.release(self.VERSION, self.archive)
        path = f"{RELEASE_BASE}/v{self.VERSION}/{self.name}.sha256"
        self.service.serve(DOWNLOAD_HOST, path, Redirect(f"https://{DOWNLOAD_HOST}{path}", 307))
        result = self.update()
        self.assertFailure(result, self.head() +
                           f'❌ Error downloading checksum: Get "https://{DOWNLOAD_HOST}{path}": '
                           "stopped after 10 redirects\n")
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertProgramUnchanged()

    def test_checksum_larger_than_the_limit(self):
        self.service.release(self.VERSION, self.archive, checksum=b" " * (16 << 20) + b"x")
        result = self.update()
        self.assertFailure(result, self.head() +
                           f'❌ Error downloading checksum: Get "https://{OBJECTS_HOST}/release-assets/'
                           f'{self.VERSION}/{self.name}.sha256": response body exceeds 16 MiB\n')
        self.assertProgramUnchanged()

    def test_archive_file_that_cannot_be_created(self):
        # A version so long that the archive's name is longer than a file name
        # may be.
        version = "9." + "9" * 255
        name = asset_name(version)
        self.service.latest_tag("v" + version)
        self.service.download(version, name, Body(self.archive))
        result = self.update()
        self.assertFailure(result, self.lines_until_download(version) +
                           f"❌ Error creating temp file: open {self.tmpdir}/tarnwick-update-N/"
                           f"{name}: file name too long\n")
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["bin", "home", "work"])
        self.assertProgramUnchanged()


if __name__ == "__main__":
    unittest.main()
