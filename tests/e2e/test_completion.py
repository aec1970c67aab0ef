"""The completion scripts in the real shells: each shell loads the script that the
build generated (the installed one) and is asked for the candidates of a partly
typed command line, with `tarnwick` found on PATH in a fresh HOME."""

import os
import re
import shutil
import subprocess
import time
import unittest

from harness import BIN, Case

COMPLETIONS = os.path.join(os.path.dirname(os.path.abspath(BIN)), "completions")
BUMP_FLAGS = ["--hd", "--help", "--major", "--minor", "--patch", "--prerelease", "--push"]

# Prints the candidates bash offers for the line in $2 (cursor at its end), with
# COMP_TYPE $4 (9: a first tab, 63: listing after the second tab). The script $1 is
# sourced after bash-completion ($3 "full"), without it ("bare"), or ("loader") left
# to bash-completion's on-demand loader, which finds it as an installed file in
# $BASH_COMPLETION_USER_DIR/completions.
BASH_ASK = r"""
[[ $3 == bare ]] || source /usr/share/bash-completion/bash_completion
if [[ $3 == loader ]]; then
    __load_completion tarnwick || exit 4
else
    source "$1"
fi
line=$2
COMP_LINE=$line COMP_POINT=${#line} COMP_TYPE=$4
read -ra COMP_WORDS <<<"$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
registered=$(complete -p tarnwick) || exit 3
fn=${registered#*-F }; fn=${fn%% *}
"$fn" tarnwick "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
"""


class ShellCase(Case):
    def setUp(self):
        super().setUp()
        # A first run writes the configuration bootstrap's lines on standard output.
        self.bootstrap()
        self.bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin_dir)
        os.symlink(os.path.abspath(BIN), os.path.join(self.bin_dir, "tarnwick"))
        self.path = self.bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")

    def shell_env(self):
        return self.env(PATH=self.path)

    def script(self, name):
        path = os.path.join(COMPLETIONS, name)
        self.assertTrue(os.path.isfile(path), path + " is built with the program")
        return path


class BashTest(ShellCase):
    def ask(self, line, mode="full", comp_type=9):
        user_dir = os.path.join(self.tmp, "bash-completion")
        os.makedirs(os.path.join(user_dir, "completions"), exist_ok=True)
        shutil.copy(self.script("tarnwick.bash"), os.path.join(user_dir, "completions", "tarnwick"))
        result = subprocess.run(["bash", "--norc", "--noprofile", "-c", BASH_ASK, "ask",
                                 self.script("tarnwick.bash"), line, mode, str(comp_type)],
                                env=self.env(PATH=self.path, BASH_COMPLETION_USER_DIR=user_dir),
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()

    def test_subcommands_and_flags(self):
        for mode in ("full", "bare", "loader"):
            with self.subTest(mode=mode):
                self.assertEqual(self.ask("tarnwick ta", mode), ["tag"])
                self.assertEqual(self.ask("tarnwick tag bump --p", mode),
                                 ["--patch", "--prerelease", "--push"])
                self.assertEqual(self.ask("tarnwick tag bump --", mode), BUMP_FLAGS)
                self.assertEqual(self.ask("tarnwick ", mode),
                                 ["completion", "help", "tag", "update", "version"])
                self.assertEqual(self.ask("tarnwick help tag b", mode), ["bump"])
                self.assertEqual(self.ask("tarnwick completion bash --", mode),
                                 ["--help", "--no-descriptions"])

    def test_descriptions_only_when_listing(self):
        self.assertEqual(self.ask("tarnwick tag bump --p", comp_type=63),
                         ["--patch       (Bump patch version)",
                          "--prerelease  (Set prerelease version)",
                          "--push        (Push the tag)"])
        # A single candidate is inserted bare.
        self.assertEqual(self.ask("tarnwick tag bump --pu", comp_type=63), ["--push"])

    def test_script_from_command_equals_installed_one(self):
        for shell, name in (("bash", "tarnwick.bash"), ("zsh", "_tarnwick"),
                            ("fish", "tarnwick.fish")):
            with self.subTest(shell=shell):
                result = self.run_tarnwick("completion", shell)
                with open(self.script(name), "rb") as f:
                    self.assertEqual(result.stdout, f.read())


class FishTest(ShellCase):
    def ask(self, line, script=None):
        script = script or self.script("tarnwick.fish")
        result = subprocess.run(
            ["fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]", script, line],
            env=self.shell_env(), capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()

    def test_subcommands_and_flags_with_descriptions(self):
        self.assertEqual(self.ask("tarnwick ta"), ["tag\tTag a resource"])
        self.assertEqual(self.ask("tarnwick tag bump --p"),
                         ["--patch\tBump patch version", "--prerelease\tSet prerelease version",
                          "--push\tPush the tag"])
        self.assertEqual([c.split("\t")[0] for c in self.ask("tarnwick tag bump --")],
                         BUMP_FLAGS)

    def test_without_descriptions(self):
        path = os.path.join(self.tmp, "plain.fish")
        with open(path, "wb") as f:
            f.write(self.run_tarnwick("completion", "fish", "--no-descriptions").stdout)
        self.assertEqual(self.ask("tarnwick tag bump --p", path),
                         ["--patch", "--prerelease", "--push"])


@unittest.skipUnless(shutil.which("tmux"), "tmux drives the interactive zsh")
class ZshTest(ShellCase):
    """zsh completes only inside its line editor, so an interactive zsh runs in a
    private tmux server; the script is autoloaded from $fpath as installed."""

    def setUp(self):
        super().setUp()
        self.socket = "tarnwick-e2e-%d" % os.getpid()
        fpath_dir = os.path.join(self.tmp, "site-functions")
        os.makedirs(fpath_dir)
        shutil.copy(self.script("_tarnwick"), fpath_dir)
        env = ["env", "-i", "HOME=" + self.home, "PATH=" + self.path, "TERM=xterm",
               "LANG=C.UTF-8"]
        self.tmux("new-session", "-d", "-x", "160", "-y", "50", *env, "zsh", "-f")
        self.addCleanup(self.tmux, "kill-server", check=False)
        self.type("PS1='zsh> '; fpath=(%s $fpath); autoload -U compinit; compinit -u -D"
                  % fpath_dir, "Enter")
        self.wait_for(lambda screen: screen.rstrip().endswith("zsh>"))

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True, check=check, timeout=30)

    def type(self, *keys):
        self.tmux("send-keys", "-t", "0", *keys)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "0").stdout

    def wait_for(self, predicate):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            screen = self.screen()
            if predicate(screen):
                return screen
            time.sleep(0.1)
        self.fail("zsh never showed the expected screen:\n" + self.screen())

    def complete(self, line, shows):
        """Types `line` and a tab on a cleared screen; returns the screen as soon
        as `shows(screen)` holds."""
        self.type("C-u", "C-l")
        self.wait_for(lambda screen: screen.strip() == "zsh>")
        self.type(line, "Tab")
        return self.wait_for(shows)

    @staticmethod
    def listed(screen):
        return re.findall(r"^(--\S+)\s+-- ", screen, re.M)

    def test_subcommand_is_inserted(self):
        # zsh reads keys in order, so a marker typed after the tab lands after the
        # completed word and shows the blank that follows it.
        self.complete("tarnwick ta", lambda screen: "zsh> tarnwick ta" in screen)
        self.type("X")
        self.wait_for(lambda screen: "zsh> tarnwick tag X" in screen)

    def test_flags_are_listed_with_descriptions(self):
        # The list is drawn whole at once; the wait names the screen it ended on.
        screen = self.complete("tarnwick tag bump --p", lambda screen: self.listed(screen) ==
                               ["--patch", "--prerelease", "--push"])
        self.assertIn("--push        -- Push the tag", screen)
        self.complete("tarnwick tag bump --", lambda screen: self.listed(screen) == BUMP_FLAGS)


if __name__ == "__main__":
    unittest.main()
