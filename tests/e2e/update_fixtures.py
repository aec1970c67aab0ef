"""A local stand-in for the release service, for the `update` tests and benchmark.

The program reaches it through HTTPS_PROXY: the proxy accepts CONNECT for the
release hosts only, then answers TLS itself with a certificate from a test
certificate authority (made here with the `openssl` command) and serves the
routes a test sets up. SSL_CERT_FILE points the program at that authority.
Nothing leaves the machine: the proxy never opens a connection of its own.

The same port is also a plain-HTTP server, for requests that must never be
made: a GET in clear text, sent to it as a proxy ("GET http://host/path") or
directly ("GET /path"), is served from `plain_routes` and recorded.

Run as a program (`python3 update_fixtures.py serve <dir>`) it serves a release
directory for the benchmark; see `main`.
"""

import atexit
import gzip
import hashlib
import io
import json
import os
import pwd
import re
import resource
import shutil
import signal
import socketserver
import ssl
import subprocess
import sys
import tarfile
import tempfile
import threading

import harness
from fault_fixtures import Tmpfs

API_HOST = "api.github.com"
DOWNLOAD_HOST = "github.com"
# Where the download host redirects to, as the real service does.
OBJECTS_HOST = "objects.githubusercontent.com"
HOSTS = (API_HOST, DOWNLOAD_HOST, OBJECTS_HOST)

LATEST_PATH = "/repos/velmora/tarnwick/releases/latest"
RELEASE_BASE = "/velmora/tarnwick/releases/download"


def asset_name(version):
    return f"tarnwick_{version}_linux_amd64.tar.gz"


# --- Test certificate authority -------------------------------------------

_ca_lock = threading.Lock()
_ca = None


class TestAuthority:
    """A CA certificate and a server certificate for HOSTS, in `directory`."""

    def __init__(self, directory):
        self.directory = directory
        self.ca_cert = os.path.join(directory, "ca.pem")
        self.server_cert = os.path.join(directory, "server.pem")
        self.server_key = os.path.join(directory, "server.key")
        ca_key = os.path.join(directory, "ca.key")
        csr = os.path.join(directory, "server.csr")
        ext = os.path.join(directory, "server.ext")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        self._openssl("req", "-x509", *ec, "-keyout", ca_key, "-out", self.ca_cert, "-days", "3",
                      "-subj", "/CN=tarnwick test authority",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self._openssl("req", *ec, "-keyout", self.server_key, "-out", csr,
                      "-subj", "/CN=" + API_HOST)
        with open(ext, "w") as f:
            f.write("subjectAltName=" + ",".join("DNS:" + h for h in HOSTS) + "\n"
                    "basicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n")
        self._openssl("x509", "-req", "-in", csr, "-CA", self.ca_cert, "-CAkey", ca_key,
                      "-set_serial", "2", "-days", "3", "-out", self.server_cert, "-extfile", ext)
        with open(self.ca_cert, "rb") as f:
            self.ca_pem = f.read()  # what every later run must still find there

    @staticmethod
    def _openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    def server_context(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.server_cert, self.server_key)
        return context


def authority():
    """The process's test authority, made at first use in a directory that any
    user can read (the permission tests run the program as nobody)."""
    global _ca
    with _ca_lock:
        if _ca is None:
            directory = tempfile.mkdtemp(prefix="tarnwick-test-ca-")
            atexit.register(shutil.rmtree, directory, True)
            os.chmod(directory, 0o755)
            _ca = TestAuthority(directory)
            for name in ("ca.pem", "server.pem"):
                os.chmod(os.path.join(directory, name), 0o644)
        return _ca


# --- Routes -----------------------------------------------------------------

class Body:
    """A response with a body given as bytes or as the path of a file."""

    def __init__(self, data=b"", status=200, content_type="application/octet-stream", path=None):
        self.data = data
        self.path = path
        self.status = status
        self.content_type = content_type

    def send(self, conn):
        length = os.path.getsize(self.path) if self.path else len(self.data)
        conn.sendall(_head(self.status, [("Content-Type", self.content_type),
                                         ("Content-Length", str(length))]))
        if self.path:
            with open(self.path, "rb") as f:
                while chunk := f.read(1 << 20):
                    conn.sendall(chunk)
        else:
            conn.sendall(self.data)
        return True


class Redirect:
    def __init__(self, location, status=302):
        self.location = location
        self.status = status

    def send(self, conn):
        body = b"<a href=\"%s\">Found</a>" % self.location.encode()
        conn.sendall(_head(self.status, [("Location", self.location),
                                         ("Content-Type", "text/html"),
                                         ("Content-Length", str(len(body)))]) + body)
        return True


class Cut:
    """Announces `length` bytes, sends only `data`, then ends the connection."""

    def __init__(self, data, length):
        self.data = data
        self.length = length

    def send(self, conn):
        conn.sendall(_head(200, [("Content-Type", "application/octet-stream"),
                                 ("Content-Length", str(self.length))]) + self.data)
        return False


class Stalled:
    """Sends `route` only once the test calls go(); `reached` is set when the
    request has arrived, so that the test can change things while the program
    waits for the answer."""

    def __init__(self, route):
        self.route = route
        self.reached = threading.Event()
        self._go = threading.Event()

    def go(self):
        self._go.set()

    def send(self, conn):
        self.reached.set()
        self._go.wait(60)
        return self.route.send(conn)


class Endless:
    """A body that never ends: no length announced, zeros until the client goes."""

    def send(self, conn):
        conn.sendall(_head(200, [("Content-Type", "application/octet-stream")]))
        piece = bytes(64 << 10)
        while True:
            conn.sendall(piece)


class EndlessRedirect:
    """A redirect to `location` whose body never ends: no length announced,
    zeros until the client goes."""

    def __init__(self, location, status=302):
        self.location = location
        self.status = status

    def send(self, conn):
        conn.sendall(_head(self.status, [("Location", self.location),
                                         ("Content-Type", "text/html")]))
        piece = bytes(64 << 10)
        while True:
            conn.sendall(piece)


_REASONS = {200: "OK", 301: "Moved Permanently", 302: "Found", 303: "See Other",
            307: "Temporary Redirect", 308: "Permanent Redirect", 404: "Not Found",
            500: "Internal Server Error", 503: "Service Unavailable"}


def _head(status, headers):
    lines = [f"HTTP/1.1 {status} {_REASONS.get(status, 'Status')}"]
    lines += [f"{k}: {v}" for k, v in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


NOT_FOUND = Body(b"Not Found", status=404, content_type="text/plain")


# --- The server ---------------------------------------------------------------

class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server.fixture
        reader = self.request.makefile("rb")
        request_line = reader.readline().decode("latin-1").strip()
        while reader.readline() not in (b"\r\n", b"\n", b""):
            pass
        parts = request_line.split()
        if len(parts) == 3 and parts[0] == "GET":
            self._serve_plain(parts[1], server)
            return
        if len(parts) != 3 or parts[0] != "CONNECT":
            self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = parts[1].rpartition(":")
        server.connects.append(parts[1])
        if host not in HOSTS or port != "443":
            self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        try:
            conn = server.context.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # the client refused our certificate
        try:
            self._serve(conn, host, server)
        except (ssl.SSLError, OSError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _serve_plain(self, target, server):
        """Answers a GET in clear text from the plain routes, by path."""
        path = re.sub(r"^http://[^/]*", "", target, flags=re.IGNORECASE)
        server.plain_requests.append(target)
        route = server.plain_routes.get(path, NOT_FOUND)
        try:
            route.send(self.request)
        except OSError:
            pass

    def _serve(self, conn, host, server):
        reader = conn.makefile("rb")
        while True:
            line = reader.readline()
            if not line:
                return
            method, target, _ = line.decode("latin-1").split(" ", 2)
            headers = {}
            while True:
                header = reader.readline()
                if header in (b"\r\n", b"\n", b""):
                    break
                key, _, value = header.decode("latin-1").partition(":")
                headers[key.strip().lower()] = value.strip()
            server.requests.append((method, host, target, headers))
            route = server.routes.get((host, target), NOT_FOUND)
            if not route.send(conn):
                try:
                    conn.unwrap()  # a clean TLS close: the client sees the body end early
                except (ssl.SSLError, OSError):
                    pass
                return


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class ReleaseService:
    """The stand-in service on 127.0.0.1. `routes` maps (host, path) to a route;
    `requests` records (method, host, path, headers) of every request served and
    `connects` every CONNECT target asked for; `plain_routes` maps a path to a
    route for GETs in clear text, whose targets `plain_requests` records."""

    def __init__(self):
        self.context = authority().server_context()
        self.routes = {}
        self.requests = []
        self.connects = []
        self.plain_routes = {}
        self.plain_requests = []
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.fixture = self
        self.port = self._server.server_address[1]
        # shutdown() waits until the serving loop next looks at its flag: every
        # poll interval, half a second by default, which every test's clean-up would wait for.
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.01}, daemon=True)
        self._thread.start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    @property
    def proxy(self):
        return f"http://127.0.0.1:{self.port}"

    def env(self):
        """The variables that send the program here."""
        return {"HTTPS_PROXY": self.proxy, "SSL_CERT_FILE": authority().ca_cert}

    def serve(self, host, path, route):
        self.routes[(host, path)] = route

    def latest(self, route):
        self.serve(API_HOST, LATEST_PATH, route)

    def latest_tag(self, tag):
        doc = {"url": "https://api.github.com/repos/velmora/tarnwick/releases/1", "id": 1,
               "tag_name": tag, "name": tag, "draft": False, "prerelease": False,
               "assets": [{"name": "x", "size": 3}], "body": "notes"}
        self.latest(Body(json.dumps(doc).encode(), content_type="application/json"))

    def download(self, version, name, route):
        """Serves `route` for the release file `name` of tag "v" + version, behind
        the redirect to another host that the real service answers with."""
        path = f"{RELEASE_BASE}/v{version}/{name}"
        objects_path = f"/release-assets/{version}/{name}"
        self.serve(DOWNLOAD_HOST, path, Redirect(f"https://{OBJECTS_HOST}{objects_path}"))
        self.serve(OBJECTS_HOST, objects_path, route)

    def release(self, version, archive, checksum=None, tag=None):
        """A complete release: the latest-release document, the archive (bytes)
        and its checksum file (the sha256sum line, unless given)."""
        name = asset_name(version)
        self.latest_tag(tag if tag is not None else "v" + version)
        self.download(version, name, Body(archive))
        if checksum is None:
            checksum = f"{hashlib.sha256(archive).hexdigest()}  {name}\n".encode()
        self.download(version, name + ".sha256", Body(checksum, content_type="text/plain"))


# --- Archives -----------------------------------------------------------------

def tar_gz(members):
    """A tar.gz archive of (name, data) pairs; data None makes a directory
    member, a ("symlink", target) pair a symbolic link."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.mtime = 1700000000
            if data is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
            elif isinstance(data, tuple):
                info.type = tarfile.SYMTYPE
                info.linkname = data[1]
                tar.addfile(info)
            else:
                info.size = len(data)
                info.mode = 0o644
                tar.addfile(info, io.BytesIO(data))
    # tarfile adds a trailing slash to directory names itself; keep names as given.
    return gzip.compress(raw.getvalue(), mtime=0)


def raw_tar_gz(blocks):
    """gzip of the given bytes, for hand-made tar streams."""
    return gzip.compress(blocks, mtime=0)


def tar_entry(name, data=b"", typeflag=b"0", linkname=""):
    """One hand-made ustar member, header and data, of any type flag and with the
    name exactly as given (tarfile would add a "/" to a directory's name)."""
    header = bytearray(512)

    def put(at, value):
        header[at:at + len(value)] = value

    put(0, name.encode()[:100])
    put(100, b"0000755\0")
    put(108, b"0000000\0")
    put(116, b"0000000\0")
    put(124, b"%011o\0" % len(data))
    put(136, b"%011o\0" % 1700000000)
    put(148, b" " * 8)
    put(156, typeflag)
    put(157, linkname.encode()[:100])
    put(257, b"ustar\x0000")
    put(148, b"%06o\0 " % sum(header))
    return bytes(header) + data + b"\0" * (-len(data) % 512)


def gnu_sparse_entry(name, real_size, data_offset, data):
    """One old-GNU sparse member (type "S"): `real_size` bytes long, all holes
    but `data` at `data_offset`, which is all the archive stores of it."""
    header = bytearray(tar_entry(name, data, typeflag=b"S")[:512])

    def put(at, value):
        header[at:at + len(value)] = value

    put(257, b"ustar  \0")
    put(386, b"%011o\0" % data_offset)
    put(398, b"%011o\0" % len(data))
    put(483, b"%011o\0" % real_size)
    put(148, b" " * 8)
    put(148, b"%06o\0 " % sum(header))
    return bytes(header) + data + b"\0" * (-len(data) % 512)


def gzip_members(pieces):
    """A gzip file of several members, one per piece (bytes): decompressed, the
    pieces one after the other."""
    return b"".join(gzip.compress(piece, compresslevel=9, mtime=0) for piece in pieces)


def tar_entries_gz(entries):
    """A tar.gz archive of tar_entry() members, with the closing blocks."""
    return raw_tar_gz(b"".join(entries) + b"\0" * 1024)


# --- Test base -----------------------------------------------------------------

_version_lock = threading.Lock()
_running_version = None


def running_version():
    """The version the built program reports (`version`'s first line)."""
    global _running_version
    with _version_lock:
        if _running_version is None:
            home = tempfile.mkdtemp(prefix="tarnwick-version-")
            try:
                out = subprocess.run([harness.BIN, "version"], env={"HOME": home, "PATH": "/usr/bin:/bin"},
                                     capture_output=True, check=True).stdout.decode()
            finally:
                shutil.rmtree(home, ignore_errors=True)
            line = next(l for l in out.splitlines() if l.startswith("Version: "))
            _running_version = line[len("Version: "):]
        return _running_version


# argv: <file for the peak> <program> <arguments...>. Runs the program and
# writes its peak resident memory in KiB to the file; exits with its status.
_MEASURE = """
import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write(str(usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status) & 255)
"""

WORK_DIR = re.compile(r"tarnwick-update-(0|[1-9][0-9]{0,9})")


class UpdateCase(harness.Case):
    """A copy of the built program in self.bin_dir, a release service, and a
    temporary directory of its own (self.tmpdir) given to the program as TMPDIR."""

    def setUp(self):
        super().setUp()
        self.service = ReleaseService()
        self.addCleanup(self.service.close)
        self.bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin_dir)
        os.chmod(self.bin_dir, 0o755)
        self.tmpdir = os.path.join(self.tmp, "work")
        os.makedirs(self.tmpdir)
        os.chmod(self.tmpdir, 0o777)
        self.bootstrap()
        self.current = running_version()
        self.program = self.install("tarnwick")

    def install(self, name, directory=None):
        path = os.path.join(directory or self.bin_dir, name)
        shutil.copy(harness.BIN, path)
        os.chmod(path, 0o755)
        return path

    def update(self, *args, program=None, user=None, umask=None, **env):
        """Runs `update` of the copy; `env` adds to (or, with None, removes from)
        the environment that leads to the service."""
        variables = dict(self.service.env(), TMPDIR=self.tmpdir)
        variables.update(env)
        result = self.run_tarnwick("update", *args, binary=program or self.program, user=user,
                                   umask=umask, env=self.env(**variables))
        self.assertAuthorityIntact()
        return result

    def assertAuthorityIntact(self):
        """The test authority's certificate is still the one made for this
        process. When something outside the test has removed or changed it, the
        program's complaint about it is no finding about the program."""
        ca = authority()
        try:
            current = self.read(ca.ca_cert)
        except FileNotFoundError:
            current = None
        if current != ca.ca_pem:
            self.fail(f"the test authority's certificate {ca.ca_cert} was "
                      f"{'removed' if current is None else 'changed'} during the test")

    def update_with_file_limit(self, limit):
        """Runs `update` with files limited to `limit` bytes and SIGXFSZ ignored,
        so that a write beyond the limit fails with EFBIG like a full disk."""
        def limit_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        variables = dict(self.service.env(), TMPDIR=self.tmpdir)
        result = subprocess.run([self.program, "update"], cwd=self.tmp, env=self.env(**variables),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                preexec_fn=limit_files)
        self.assertAuthorityIntact()
        return result

    def update_measured(self):
        """Runs `update` of the copy; returns the CompletedProcess and the largest
        resident memory the run reached, in KiB. The program is started from a
        small process of its own: the kernel counts into a child's peak the memory
        its parent had when it forked, and this test process holds big archives."""
        variables = dict(self.service.env(), TMPDIR=self.tmpdir)
        peak = os.path.join(self.tmp, "peak")
        result = subprocess.run([sys.executable, "-c", _MEASURE, peak, self.program, "update"],
                                env=self.env(**variables), cwd=self.tmp, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60)
        self.assertAuthorityIntact()
        with open(peak) as f:
            return result, int(f.read())

    def use_small_tmpdir(self, size):
        """Mounts a tmpfs of `size` bytes for the test and makes it the program's
        TMPDIR (self.tmpdir), so that the work directory fills up."""
        small = Tmpfs(os.path.join(self.tmp, "small"), size)
        self.assertTrue(small.mounted, small.error)
        self.addCleanup(small.close)
        os.chmod(small.path, 0o777)
        self.tmpdir = small.path

    def give_home_to(self, user):
        """Makes `user` the owner of everything in HOME, so that the program can
        run as that user."""
        entry = pwd.getpwnam(user)
        for root, dirs, files in os.walk(self.home):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.chown(name, entry.pw_uid, entry.pw_gid)

    def work_dirs(self):
        return sorted(n for n in os.listdir(self.tmpdir) if WORK_DIR.fullmatch(n))

    def only_work_dir(self):
        dirs = self.work_dirs()
        self.assertEqual(len(dirs), 1, dirs)
        return os.path.join(self.tmpdir, dirs[0])

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def lines_until_download(self, latest, program=None):
        """The console lines of a run that gets as far as the download."""
        return (f"🔍 Checking for updates...\n"
                f"Current version: {self.current}\n"
                f"Latest version: {latest}\n"
                f"🔄 Updating from {self.current} to {latest}...\n"
                f"exePath {program or self.program}\n")

    def assertFailure(self, result, stdout):
        """Status 1, exactly `stdout` (work directory numbers masked as N), and
        only the start-up line on standard error."""
        self.assertEqual(WORK_DIR.sub("tarnwick-update-N", result.stdout.decode()), stdout)
        self.assertEqual(harness.mask(result.stderr), b"TS INFO PersistentPreRun\n")
        self.assertEqual(result.returncode, 1)

    def assertNoSideFiles(self, directory):
        self.assertEqual([n for n in os.listdir(directory) if n.endswith((".new", ".old"))], [])


# --- Benchmark server -----------------------------------------------------------

def main(argv):
    """serve <dir> <version>: serves <dir>/<asset> and <dir>/<asset>.sha256 as the
    latest release <version> until killed; prints the variables to use."""
    if len(argv) != 4 or argv[1] != "serve":
        print("usage: update_fixtures.py serve <dir> <version>", file=sys.stderr)
        return 2
    directory, version = argv[2], argv[3]
    service = ReleaseService()
    name = asset_name(version)
    service.latest_tag("v" + version)
    service.download(version, name, Body(path=os.path.join(directory, name)))
    service.download(version, name + ".sha256", Body(path=os.path.join(directory, name + ".sha256")))
    env = service.env()
    print(f"HTTPS_PROXY={env['HTTPS_PROXY']} SSL_CERT_FILE={env['SSL_CERT_FILE']}", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))  # so that the authority is removed
    threading.Event().wait()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
