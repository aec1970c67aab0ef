"""Fixtures for the deploy-file and configuration tests: platform directory trees,
the deploy-file rewrite tool, and helpers to hand files to an unprivileged user."""

import os
import pwd
import subprocess

from harness import BIN, Case, mask

# The deploy-file step of `tag bump --hd` on its own, built beside the program.
REWRITE_BIN = os.environ.get("TARNWICK_REWRITE_BIN") or os.path.join(
    os.path.dirname(BIN), "tarnwick-deploy-rewrite")

NOBODY = pwd.getpwnam("nobody")


class DeployCase(Case):
    """A scratch directory with a project folder `self.project` (mode 0755)."""

    def setUp(self):
        super().setUp()
        self.project = os.path.join(self.tmp, "shop")
        os.makedirs(self.project)

    def write(self, rel, text, mode=None, base=None):
        """Writes `text` (str or bytes) to `rel` below the project (or `base`),
        creating its folders. Returns the absolute path."""
        path = os.path.join(base or self.project, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read().decode()

    def deploy(self, text, folder="api", under="apps"):
        """A deploy file .velmora/<under>/<folder>/deploy.yaml. Returns its path."""
        return self.write(os.path.join(".velmora", under, folder, "deploy.yaml"), text)

    def rewrite(self, tag="1.4.3", folder="api", cwd=None, user=None, env=None):
        """Runs the rewrite tool in `cwd` (default: the project), with PWD set to
        it as a shell would; as `user`, with a home directory of that user's."""
        cwd = cwd or self.project
        if env is None:
            env = self.env(PWD=cwd, HOME=self.home_of(user) if user else self.home)
        return self.run_tarnwick(tag, folder, cwd=cwd, binary=REWRITE_BIN, user=user, env=env)

    def home_of(self, user):
        """A home directory in the scratch directory that belongs to `user`."""
        entry = pwd.getpwnam(user)
        home = os.path.join(self.tmp, "home-" + user)
        os.makedirs(home, exist_ok=True)
        os.chown(home, entry.pw_uid, entry.pw_gid)
        self.open_up(home)
        return home

    def assert_run(self, result, status, stderr=b"", stdout=b""):
        """The whole output of a run, timestamps masked."""
        self.assertEqual((result.returncode, mask(result.stdout), mask(result.stderr)),
                         (status, stdout.encode() if isinstance(stdout, str) else stdout,
                          stderr.encode() if isinstance(stderr, str) else stderr))

    def success_line(self, path, folder="api", tag="1.4.3"):
        return f"TS INFO Successfully updated deploy.yaml path={path} parent_folder={folder} new_tag={tag}\n"

    def give_to_nobody(self, *paths):
        for path in paths:
            os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid, follow_symlinks=False)

    def open_up(self, *paths):
        """Lets every user into the scratch folders on the way to each path."""
        for path in paths:
            while path.startswith(self.tmp) and path != self.tmp:
                if os.path.isdir(path) and not os.path.islink(path):
                    os.chmod(path, os.stat(path).st_mode | 0o755)
                path = os.path.dirname(path)

    def entries(self, folder):
        return sorted(os.listdir(folder))

    def need_root(self, why):
        if os.geteuid() != 0:
            self.skipTest(f"root is needed to {why}")

    def mount(self, *args, at):
        """Runs mount(8) with `args` onto `at`, unmounted when the test ends
        (before the scratch directory goes)."""
        subprocess.run(["mount", *args, at], check=True, capture_output=True)
        self.addCleanup(subprocess.run, ["umount", "-l", at], capture_output=True)

    def access(self, path):
        """The ACL and every extended attribute of `path`, as getfacl and
        getfattr show them."""
        return (subprocess.run(["getfacl", "-p", path], check=True, capture_output=True).stdout
                + subprocess.run(["getfattr", "-d", "-m", "-", "-e", "hex", path], check=True,
                                 capture_output=True).stdout)


def shell(argv, cwd, env):
    return subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
