"""Throwaway signify keys and signatures for the tests of signed releases, made
with `signify-openbsd` itself, and programs that hold a release key.

A program holds its release key in the section KEY_SECTION, which the build
links as zeros; scripts/release fills it in the release program with the bytes
that tarnwick-release-key makes from a public key. The tests give copies of the
built program keys the same way."""

import base64
import os
import subprocess

import harness

SIGNIFY = "signify-openbsd"
KEY_SECTION = ".tarnwick_release_key"
KEY_TOOL = os.path.join(os.path.dirname(os.path.abspath(harness.BIN)), "tarnwick-release-key")


def _run(*argv):
    subprocess.run(argv, check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=60)


class KeyPair:
    """A signify key pair without a passphrase, made in `directory` as
    <name>.pub and <name>.sec."""

    def __init__(self, directory, name):
        self.public = os.path.join(directory, name + ".pub")
        self.secret = os.path.join(directory, name + ".sec")
        _run(SIGNIFY, "-G", "-n", "-c", f"tarnwick test key {name}", "-p", self.public,
             "-s", self.secret)

    def blob(self):
        """The public key's binary form: "Ed", key number, key."""
        with open(self.public) as f:
            return base64.b64decode(f.read().splitlines()[1], validate=True)

    @property
    def number(self):
        """The key number as the program shows it: 16 hexadecimal digits."""
        return self.blob()[2:10].hex()

    def secret_bytes(self):
        """The secret key file's base64 line, and the 64-byte Ed25519 secret key in it
        (a key without a passphrase holds it as it is)."""
        with open(self.secret) as f:
            line = f.read().splitlines()[1]
        raw = base64.b64decode(line, validate=True)
        return line.encode(), raw[-64:]

    def sign(self, data, directory):
        """signify's signature file of `data` (bytes), made in `directory`."""
        message = os.path.join(directory, "message")
        with open(message, "wb") as f:
            f.write(data)
        _run(SIGNIFY, "-S", "-s", self.secret, "-m", message, "-x", message + ".sig")
        with open(message + ".sig", "rb") as f:
            signature = f.read()
        os.remove(message)
        os.remove(message + ".sig")
        return signature


def damaged(signature_file):
    """The signature file with one bit of the Ed25519 signature flipped: still
    signify's format and the same key number."""
    comment, line = signature_file.decode().splitlines()
    blob = bytearray(base64.b64decode(line, validate=True))
    blob[40] ^= 0x01
    return (comment + "\n" + base64.b64encode(bytes(blob)).decode() + "\n").encode()


def section_bytes(program, directory):
    """The bytes of the program's key section."""
    out = os.path.join(directory, "section")
    _run("objcopy", "-O", "binary", f"--only-section={KEY_SECTION}", program, out)
    with open(out, "rb") as f:
        data = f.read()
    os.remove(out)
    return data


def program_with_section(program, data, out, directory):
    """A copy of `program` at `out` whose key section holds `data`."""
    blob = os.path.join(directory, "key-section")
    with open(blob, "wb") as f:
        f.write(data)
    _run("objcopy", "--update-section", f"{KEY_SECTION}={blob}", program, out)
    os.remove(blob)
    os.chmod(out, 0o755)


def program_with_key(program, key, out, directory):
    """A copy of `program` at `out` that holds `key` as its release key, given the
    way scripts/release gives it."""
    blob = os.path.join(directory, "release-key")
    _run(KEY_TOOL, key.public, blob)
    _run("objcopy", "--update-section", f"{KEY_SECTION}={blob}", program, out)
    os.remove(blob)
    os.chmod(out, 0o755)
