"""The manual page tarnwick.1 that the build writes from the command tree: it is
what the program itself answers, man and groff read it without a warning, and it
says what every --help says."""

import os
import re
import subprocess
import tempfile
import unittest

from harness import BIN, Case

BUILD = os.path.dirname(os.path.abspath(BIN))
PAGE = os.path.join(BUILD, "man", "tarnwick.1")

ENVIRONMENT = ["HOME", "PWD", "PATH",
               "GIT_DIR, GIT_WORK_TREE, GIT_CEILING_DIRECTORIES, GIT_DISCOVERY_ACROSS_FILESYSTEM",
               "TMPDIR", "HTTPS_PROXY, NO_PROXY",
               "SSL_CERT_FILE, SSL_CERT_DIR", "NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE",
               "TERM, COLORTERM"]
FILES = ["~/.local/share/tarnwick", "~/.local/share/tarnwick/config.yaml",
         "~/.local/share/tarnwick/tarnwick_db", ".velmora/<folder>/deploy.yaml",
         ".velmora/<folder>/.deploy.yaml.journal"]
LIMITS = ["Configuration file", "Deploy file", "Rewrite journal", "Git repository", "Store key",
          "Release document", "Checksum file", "Redirects", "Release archive", "Running program"]


def flat(text):
    """`text` with every run of white space made one blank."""
    return " ".join(text.split())


class ManualCase(Case):
    def setUp(self):
        super().setUp()
        with open(PAGE, "rb") as f:
            self.page = f.read()
        self.bootstrap()

    def render(self):
        """The page as plain text, with lines long enough that no paragraph breaks."""
        result = subprocess.run(["groff", "-man", "-Tascii", "-rLL=3000n", "-P-c", "-P-b",
                                 "-P-o", "-P-u", PAGE], capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        return result.stdout.decode("ascii")

    def help_text(self, path):
        result = self.run_tarnwick(*path, "--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode()

    def commands(self, path=()):
        """The command paths below `path` that the help texts list, depth first."""
        found = []
        text = self.help_text(path)
        if "\nAvailable Commands:\n" in text:
            block = text.split("\nAvailable Commands:\n", 1)[1].split("\n\n", 1)[0]
            for line in block.splitlines():
                child = (*path, line.split()[0])
                found.append(child)
                found.extend(self.commands(child))
        return found


class ManualTest(ManualCase):
    def test_the_program_answers_the_built_page(self):
        result = self.run_tarnwick("__manual")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, self.page)

    def test_groff_and_man_read_it_without_warnings(self):
        result = subprocess.run(["groff", "-man", "-ww", "-z", PAGE], capture_output=True,
                                timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        result = subprocess.run(["man", "--warnings", "-l", PAGE], capture_output=True,
                                env=self.env(MANWIDTH="80"), timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertIn(b"EXIT STATUS", result.stdout)

    def test_header_carries_the_build_metadata(self):
        lines = self.run_tarnwick("version").stdout.decode().splitlines()
        version = lines[0].split(": ", 1)[1].replace("-", "\\-")
        date = lines[2].split()[-1].split("T")[0].replace("-", "\\-")
        self.assertEqual(self.page.decode().splitlines()[0],
                         f'.TH "TARNWICK" 1 "{date}" "tarnwick {version}" "User Commands"')

    def test_sections_and_the_program_s_own_entries(self):
        text = self.page.decode()
        self.assertEqual(re.findall(r"^\.SH (.*)$", text, re.M),
                         ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
                          '"ENVIRONMENT"', '"FILES"', '"LIMITS"', '"EXIT STATUS"',
                          '"SECURITY"'])

        def terms(section):
            body = text.split(f'.SH "{section}"\n', 1)[1].split("\n.SH ", 1)[0]
            return [t.replace("\\-", "-") for t in re.findall(r"^\.TP\n\\fB(.*)\\fR$", body, re.M)]

        self.assertEqual(terms("ENVIRONMENT"), ENVIRONMENT)
        self.assertEqual(terms("FILES"), FILES)
        self.assertEqual(terms("LIMITS"), LIMITS)
        self.assertEqual(terms("EXIT STATUS"), ["0", "1"])

    def test_says_what_every_help_says(self):
        commands = self.commands()
        self.assertIn(("tag", "bump"), commands)
        self.assertIn(("completion", "zsh"), commands)
        text = self.page.decode()
        # The listed commands and nothing else (no hidden request), in both sections.
        headings = [" ".join(("tarnwick", *path)) for path in commands]
        self.assertEqual(re.findall(r'^\.SS "(.*)"$', text, re.M),
                         headings + ["tarnwick"] + headings)

        page = flat(self.render())
        for path in [(), *commands]:
            with self.subTest(command=" ".join(path)):
                help_text = self.help_text(path)
                head, usage = help_text.split("\n\nUsage:\n", 1)
                usage_lines = usage.split("\n\n", 1)[0]
                name = " ".join(("tarnwick", *path))
                if path:
                    self.assertIn(flat(f"{name} {usage_lines} {head}"), page)
                flags = usage.split("\nFlags:\n", 1)[1].split("\n\n", 1)[0]
                self.assertIn(flat(f"{name} {flags}"), page)


class LimitsTest(ManualCase):
    def test_lists_every_limit(self):
        page = flat(self.render())
        self.assertIn(
            "LIMITS The largest inputs the program reads. Past a limit the command ends with an "
            "error, unless the entry says otherwise; update then removes its work directory. "
            "Configuration file At most 4 MiB, its collections nested at most 10000 levels deep. "
            "Deploy file At most 4 MiB, its collections nested at most 10000 levels deep; its new "
            "text at most 64 MiB. A deploy file that is a symbolic link is followed through at "
            "most 40 links. .velmora is looked for in the working directory and in up to 4 "
            "directories above it. Rewrite journal At most 1 GiB; a larger file with a journal's "
            "name is not taken for one and is left alone. Git repository A .git file at most "
            "64 KiB, a configuration file at most 8 MiB, a line of packed-refs at most 1 MiB; at "
            "most 5 references are read to resolve a name, as git does. Of a loose reference the "
            "first 4096 bytes are read, and of the error output of the git that tag bump starts "
            "the first 64 KiB are kept. Store key At most 65000 bytes. Release document At most "
            "16 MiB, arrays and objects nested at most 10000 levels deep. Its version must be one "
            "segment of a release's address: it may not be . or .., nor hold a slash, backslash, "
            "?, #, %, blank or control character. Checksum file At most 16 MiB; its signature, "
            "when the release is signed, at most 2048 bytes. Redirects At most 10 in a row, each "
            "with a body of at most 64 KiB. Release archive At most 256 MiB, decompressing to at "
            "most 512 MiB; the program in it at most 256 MiB. Running program update finds the "
            "program it replaces in /proc/self/maps, which it reads up to 16 MiB. EXIT STATUS ",
            page)


class SecurityTest(ManualCase):
    def test_says_which_builds_check_signatures(self):
        page = flat(self.render())
        self.assertIn(
            "SECURITY update installs a release only when the SHA-256 digest of its archive "
            "matches the checksum file published beside it. The program of a signed release "
            "(made by make release with SIGNING_KEY and RELEASE_PUBLIC_KEY) also holds that "
            "release's public key, a signify key. Its update then fetches the checksum file's "
            "signature as well (the checksum file's address with .sig added) and installs nothing "
            "unless the key signed exactly that checksum file and the file names the release's "
            "own archive; otherwise it says why and changes nothing. Any other build, such as one "
            "made from a checkout with cmake, holds no key and checks the digest alone. The key "
            "is kept in the program's section .tarnwick_release_key, all zeros when there is "
            "none: readelf -x .tarnwick_release_key tarnwick The signature says who made a "
            "release, not that it is the newest: like any release the service names as the "
            "latest, an older one the key signed is installed.", page)


class ExitStatusTest(ManualCase):
    """The EXIT STATUS section, and the program ending with the status it gives in
    each case the section names."""

    SECTION = (
        "EXIT STATUS "
        "0 The command ran, or a help text was shown. "
        "1 The command line was rejected; the data directory, the configuration file or the "
        "store could not be set up (another run holding the store's lock included); tag bump "
        "could not compute, create or push the tag, had no new tag to push or to write, or "
        "could not find or rewrite the deploy file (the log says why; a tag already made "
        "stays); or update failed.")

    def test_section_text(self):
        self.assertIn(self.SECTION, flat(self.render()))

    def test_each_case_ends_with_the_status_the_section_gives(self):
        repo = self.make_repo(tags=["v1.2.3", "v1.2.4-rc.1"])
        home_file = os.path.join(self.tmp, "home-file")
        with open(home_file, "w") as f:
            f.write("not a directory\n")
        bump = ("tag", "bump")
        cases = [
            # case, command line, environment, status
            ("a command ran", ("version",), {}, 0),
            ("a help text shown", ("tag",), {}, 0),
            ("--help", (*bump, "--help"), {}, 0),
            ("command line rejected", (*bump, "--major", "--minor"), {}, 1),
            ("data directory not set up", ("version",), {"HOME": home_file}, 1),
            ("tag not computed", (*bump, "--prerelease", "rc..1"), {}, 1),
            ("tag not created", (*bump, "--prerelease", "rc.1"), {}, 1),
            ("tag not pushed", (*bump, "--patch", "--push"), {}, 1),
            ("no new tag to push", (*bump, "--push"), {}, 1),
            ("no new tag to write", (*bump, "--hd", "api"), {}, 1),
            ("deploy file not found", (*bump, "--minor", "--hd", "api"), {}, 1),
            ("update failed", ("update",), {"HTTPS_PROXY": "http://127.0.0.1:1"}, 1),
        ]
        for case, args, extra, status in cases:
            with self.subTest(case=case):
                result = self.run_tarnwick(*args, cwd=repo, env=self.env(**extra))
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
        # The failed push kept the tag it had made.
        tags = self.git("tag", "--list", cwd=repo).stdout.split()
        self.assertEqual(tags, ["v1.2.3", "v1.2.4", "v1.2.4-rc.1", "v1.3.0"])


class InstallTest(ManualCase):
    def test_cmake_install_puts_the_page_beside_the_program(self):
        prefix = os.path.join(self.tmp, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                       capture_output=True, timeout=120)
        installed = sorted(os.path.relpath(os.path.join(d, f), prefix)
                           for d, _, files in os.walk(prefix) for f in files)
        self.assertEqual(installed, [
            "bin/tarnwick",
            "share/bash-completion/completions/tarnwick",
            "share/fish/vendor_completions.d/tarnwick.fish",
            "share/man/man1/tarnwick.1",
            "share/zsh/site-functions/_tarnwick",
        ])
        with open(os.path.join(prefix, "share", "man", "man1", "tarnwick.1"), "rb") as f:
            self.assertEqual(f.read(), self.page)
        # man finds it by name below the prefix.
        result = subprocess.run(["man", "-M", os.path.join(prefix, "share", "man"), "-w",
                                 "tarnwick"], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.stdout.strip(),
                         os.path.join(prefix, "share", "man", "man1", "tarnwick.1"))


if __name__ == "__main__":
    unittest.main()
