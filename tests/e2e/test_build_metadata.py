"""The build metadata (src/version/generate.cmake): Version and Commit come from
the source tree's own git checkout only, and Date is reproducible. Each case runs
the generator on a scratch tree; one configures and builds a copy of the source
that lies inside another repository, without a .git of its own."""

import os
import re
import shutil
import subprocess
import unittest

from harness import Case

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GENERATOR = os.path.join(SOURCE, "src", "version", "generate.cmake")
DEV = ("0.0.0-dev", "unknown", "1970-01-01T00:00:00Z")
_FIELD = re.compile(r'^const char\* const (Version|Commit|Date) = "(.*)";$', re.M)


class MetadataCase(Case):
    def generate(self, source, out=None, version=None, epoch=None, check=True):
        """Runs the generator for `source`; returns the values (Version, Commit,
        Date), or the CompletedProcess when check is False."""
        out = out or os.path.join(self.tmp, "version_generated.cc")
        args = ["cmake", f"-DSOURCE_DIR={source}", f"-DOUT={out}"]
        if version is not None:
            args.append(f"-DTARNWICK_VERSION={version}")
        env = self.env(SOURCE_DATE_EPOCH=None if epoch is None else str(epoch))
        result = subprocess.run([*args, "-P", GENERATOR], env=env, capture_output=True,
                                text=True, timeout=60)
        if not check:
            return result
        self.assertEqual(result.returncode, 0, result.stderr)
        return read_values(out)

    def commit(self, repo, date, message="change"):
        """A commit dated `date` (seconds since 1970); returns its id."""
        with open(os.path.join(repo, "file"), "a") as f:
            f.write(message + "\n")
        when = f"@{date} +0000"
        self.git("add", "file", cwd=repo)
        self.git("commit", "-q", "-m", message, cwd=repo,
                 env={"GIT_AUTHOR_DATE": when, "GIT_COMMITTER_DATE": when})
        return self.git("rev-parse", "HEAD", cwd=repo).stdout.strip()


def read_values(path):
    with open(path) as f:
        fields = dict(_FIELD.findall(f.read()))
    return fields["Version"], fields["Commit"], fields["Date"]


class GeneratorTest(MetadataCase):
    def test_only_the_source_tree_s_own_checkout_counts(self):
        outer = self.make_repo("outer", tags=["v7.7.7"])
        nested = os.path.join(outer, "vendor", "tarnwick")
        os.makedirs(nested)
        own = self.make_repo("own", commit=False)
        head = self.commit(own, 1600000000)
        self.git("tag", "v1.2.3", cwd=own)
        os.symlink(own, os.path.join(self.tmp, "link"))
        plain = os.path.join(self.tmp, "plain")
        os.makedirs(plain)

        cases = [
            # source, values
            (nested, DEV),                          # inside another checkout
            (os.path.join(outer, "vendor"), DEV),   # a directory below the top
            (plain, DEV),                           # no checkout at all
            (own, ("1.2.3", head, "2020-09-13T12:26:40Z")),
            (os.path.join(self.tmp, "link"), ("1.2.3", head, "2020-09-13T12:26:40Z")),
            (own + "/.", ("1.2.3", head, "2020-09-13T12:26:40Z")),
        ]
        for source, values in cases:
            with self.subTest(source=source):
                self.assertEqual(self.generate(source), values)

    def test_a_repository_without_commits_gives_development_values(self):
        self.assertEqual(self.generate(self.make_repo("empty", commit=False)), DEV)

    def test_version_commit_and_date_rules(self):
        repo = self.make_repo("own", commit=False)
        first = self.commit(repo, 1600000000)
        self.git("tag", "v1.2.3", cwd=repo)
        second = self.commit(repo, 1650000000)
        short = self.git("rev-parse", "--short", "HEAD", cwd=repo).stdout.strip()
        self.assertEqual(self.generate(repo),
                         (f"1.2.3-1-g{short}", second, "2022-04-15T05:20:00Z"))
        # SOURCE_DATE_EPOCH dates the build, TARNWICK_VERSION names it.
        self.assertEqual(self.generate(repo, epoch=1700000000, version="4.5.6"),
                         ("4.5.6", second, "2023-11-14T22:13:20Z"))
        self.assertEqual(self.generate(self.tmp, epoch=0), DEV)
        self.assertEqual(self.generate(self.tmp, epoch=253402300799),
                         ("0.0.0-dev", "unknown", "9999-12-31T23:59:59Z"))
        # A tag may hold a quote, a given version a backslash too; the file stays C++.
        self.git("tag", 'v2.0.0-a"b', cwd=repo)
        out = os.path.join(self.tmp, "quoted.cc")
        for version, literal in [(None, r'"2.0.0-a\"b"'), ('x\\y"z', r'"x\\y\"z"')]:
            with self.subTest(version=version):
                self.generate(repo, out=out, version=version)
                with open(out) as f:
                    self.assertIn(f"const char* const Version = {literal};\n", f.read())
        self.assertNotEqual(first, second)

    def test_a_bad_epoch_is_refused(self):
        for epoch in ["abc", "-1", "1e9", "12.5", "253402300800", "1234567890123"]:
            with self.subTest(epoch=epoch):
                result = self.generate(self.tmp, epoch=epoch, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("SOURCE_DATE_EPOCH must be a number of seconds since 1970 up to "
                              "253402300799 (9999-12-31T23:59:59Z), not \"" + epoch + "\"",
                              " ".join(result.stderr.split()))  # CMake wraps its messages

    def test_the_file_is_rewritten_only_when_a_value_changes(self):
        repo = self.make_repo("own", commit=False)
        self.commit(repo, 1600000000)
        out = os.path.join(self.tmp, "version_generated.cc")
        self.generate(repo, out=out)
        os.utime(out, (1, 1))
        self.generate(repo, out=out)
        self.assertEqual(os.stat(out).st_mtime, 1)
        self.commit(repo, 1600000001)
        self.generate(repo, out=out)
        self.assertNotEqual(os.stat(out).st_mtime, 1)


class CopiedSourceTest(MetadataCase):
    def test_a_copy_inside_another_repository_builds_with_development_values(self):
        outer = self.make_repo("outer", tags=["v7.7.7"])
        copy = os.path.join(outer, "vendor", "tarnwick")
        for name in ("CMakeLists.txt", "README.md"):
            os.makedirs(copy, exist_ok=True)
            shutil.copy(os.path.join(SOURCE, name), copy)
        for name in ("cmake", "src", "tools"):
            shutil.copytree(os.path.join(SOURCE, name), os.path.join(copy, name))
        build = os.path.join(self.tmp, "build")
        env = self.env(SOURCE_DATE_EPOCH=None)
        # The libraries built from Debian's source packages are this checkout's,
        # as the copy's sources are.
        deps = os.environ.get("TARNWICK_DEPS_DIR") or os.path.join(SOURCE, "build-deps")
        subprocess.run(["cmake", "-S", copy, "-B", build, "-G", "Ninja", "-DTARNWICK_TESTS=OFF",
                        f"-DTARNWICK_DEPS_DIR={deps}"],
                       env=env, check=True, capture_output=True, timeout=300)

        def build_version():
            return subprocess.run(["cmake", "--build", build, "--target", "tarnwick_version"],
                                  env=env, check=True, capture_output=True, text=True,
                                  timeout=300).stdout

        build_version()
        generated = os.path.join(build, "src", "version", "version_generated.cc")
        self.assertEqual(read_values(generated), DEV)
        # Nothing changed: the second build compiles and links nothing.
        library = os.path.join(build, "src", "version", "libtarnwick_version.a")
        before = os.stat(generated).st_mtime_ns, os.stat(library).st_mtime_ns
        second = build_version()
        self.assertEqual((os.stat(generated).st_mtime_ns, os.stat(library).st_mtime_ns), before)
        self.assertNotIn("Building", second)
        self.assertNotIn("Linking", second)


if __name__ == "__main__":
    unittest.main()
