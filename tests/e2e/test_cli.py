"""The command line as a user meets it: help and usage texts, parser errors,
suggestions, the help and completion commands, streams and exit statuses."""

import unittest

from harness import Case, mask

ROOT_USAGE_NO_FLAGS = b"""Usage:
  tarnwick [command]

Available Commands:
  completion  Generate the autocompletion script for the specified shell
  help        Help about any command
  tag         Tag a resource
  update      ALPHA: Update tarnwick to the latest version
  version     Print the version

Use "tarnwick [command] --help" for more information about a command.
"""

ROOT_USAGE = b"""Usage:
  tarnwick [command]

Available Commands:
  completion  Generate the autocompletion script for the specified shell
  help        Help about any command
  tag         Tag a resource
  update      ALPHA: Update tarnwick to the latest version
  version     Print the version

Flags:
  -h, --help   help for tarnwick

Use "tarnwick [command] --help" for more information about a command.
"""

ROOT_HELP = b"this cli is a helper for actions on the velmora platform\n\n" + ROOT_USAGE

VERSION_USAGE = b"""Usage:
  tarnwick version [flags]

Flags:
  -h, --help   help for version
"""

UPDATE_USAGE = b"""Usage:
  tarnwick update [flags]

Flags:
  -h, --help   help for update
"""

TAG_HELP = b"""Tag a resource

Usage:
  tarnwick tag [command]

Available Commands:
  bump        Bump the tag

Flags:
  -h, --help   help for tag

Use "tarnwick tag [command] --help" for more information about a command.
"""

BUMP_USAGE = b"""Usage:
  tarnwick tag bump [flags]

Flags:
      --hd string           Bump velmora deploy file image tag as well
  -h, --help                help for bump
      --major               Bump major version
      --minor               Bump minor version
      --patch               Bump patch version
      --prerelease string   Set prerelease version
      --push                Push the tag
"""

COMPLETION_HELP = b"""Generate the autocompletion script for tarnwick for the specified shell.
See each sub-command's help for details on how to use the generated script.

Usage:
  tarnwick completion [command]

Available Commands:
  bash        Generate the autocompletion script for bash
  fish        Generate the autocompletion script for fish
  powershell  Generate the autocompletion script for powershell
  zsh         Generate the autocompletion script for zsh

Flags:
  -h, --help   help for completion

Use "tarnwick completion [command] --help" for more information about a command.
"""

BASH_USAGE = b"""Usage:
  tarnwick completion bash

Flags:
  -h, --help              help for bash
      --no-descriptions   disable completion descriptions
"""

PRE_RUN = b"TS INFO PersistentPreRun\n"


class HelpTest(Case):
    def assert_run(self, args, stdout, stderr=b"", status=0):
        result = self.run_tarnwick(*args)
        self.assertEqual((result.returncode, result.stdout, mask(result.stderr)),
                         (status, stdout, stderr), args)

    def test_root_help_without_initializer_or_pre_run(self):
        # No bootstrap first: help of a non-runnable command runs neither.
        for args in [(), ("-h",), ("--help",), ("-h", "version"), ("--", "version")]:
            with self.subTest(args=args):
                self.assert_run(args, ROOT_HELP)

    def test_help_of_runnable_commands(self):
        cases = [
            (("version", "--help"), b"Print the version\n\n" + VERSION_USAGE),
            (("version", "-h", "extra"), b"Print the version\n\n" + VERSION_USAGE),
            (("update", "--help"),
             b"ALPHA: Update tarnwick to the latest version\n\n" + UPDATE_USAGE),
            (("tag", "bump", "--help"), b"Bump the tag\n\n" + BUMP_USAGE),
            (("tag", "bump", "-h", "--major", "--minor"), b"Bump the tag\n\n" + BUMP_USAGE),
        ]
        for args, stdout in cases:
            with self.subTest(args=args):
                self.assert_run(args, stdout)

    def test_tag_alone_or_with_words_shows_its_help(self):
        for args in [("tag",), ("tag", "extra", "words"), ("tag", "--help"), ("tag", "-h")]:
            with self.subTest(args=args):
                self.assert_run(args, TAG_HELP)

    def test_completion_alone_shows_its_help(self):
        self.assert_run(("completion",), COMPLETION_HELP)

    def test_completion_shell_help(self):
        result = self.run_tarnwick("completion", "zsh", "--help")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith(
            b"Generate the autocompletion script for the zsh shell.\n\n"), result.stdout)
        self.assertTrue(result.stdout.endswith(b"\n\n" + BASH_USAGE.replace(b"bash", b"zsh")))
        self.assertEqual(result.stderr, b"")

    def test_help_false_runs_the_command(self):
        self.bootstrap()
        result = self.run_tarnwick("version", "--help=false")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith(b"Version: "), result.stdout)
        self.assertEqual(mask(result.stderr), PRE_RUN)

    def test_help_command(self):
        self.bootstrap()
        cases = [
            (("help",), ROOT_HELP),
            (("help", "tag", "bump"), b"Bump the tag\n\n" + BUMP_USAGE),
            (("help", "tag"), TAG_HELP),
            (("help", "tag", "nosuch"), TAG_HELP),
            (("help", "version"), b"Print the version\n\n" + VERSION_USAGE),
        ]
        for args, stdout in cases:
            with self.subTest(args=args):
                self.assert_run(args, stdout, PRE_RUN)

    def test_help_with_unknown_topic_writes_root_usage_to_stderr(self):
        self.bootstrap()
        self.assert_run(("help", "nosuch"), b"",
                        PRE_RUN + b"Unknown help topic [`nosuch`]\n" + ROOT_USAGE_NO_FLAGS)
        self.assert_run(("help", "no`pe", "x"), b"",
                        PRE_RUN + b"Unknown help topic [\"no`pe\" `x`]\n" + ROOT_USAGE_NO_FLAGS)


class ErrorTest(Case):
    def assert_fails(self, args, stderr):
        result = self.run_tarnwick(*args)
        self.assertEqual((result.returncode, result.stdout, mask(result.stderr)),
                         (1, b"", stderr), args)

    def test_unknown_command_at_root(self):
        cases = [
            ("foo", b""),
            ("updte", b"\nDid you mean this?\n\tupdate\n\n"),
            ("v", b"\nDid you mean this?\n\tversion\n\n"),
            ("VER", b"\nDid you mean this?\n\tversion\n\n"),
            ("hlep", b""),  # help is never suggested
            ("tg", b"\nDid you mean this?\n\ttag\n\n"),
            ("compl", b"\nDid you mean this?\n\tcompletion\n\n"),
            ("complete", b""),  # three edits from "completion", and no prefix of it
            # The empty word is a prefix of every name: all four, in attachment order.
            ("", b"\nDid you mean this?\n\ttag\n\tupdate\n\tversion\n\tcompletion\n\n"),
        ]
        for word, suggestions in cases:
            with self.subTest(word=word):
                self.assert_fails(
                    (word, "--help"),
                    b'Error: unknown command "' + word.encode() + b'" for "tarnwick"\n' +
                    suggestions + b"Run 'tarnwick --help' for usage.\n")

    def test_flag_parse_errors(self):
        cases = [
            (("version", "--bogus"), b"unknown flag: --bogus", VERSION_USAGE),
            (("version", "--bogus=1"), b"unknown flag: --bogus", VERSION_USAGE),
            (("version", "-x"), b"unknown shorthand flag: 'x' in -x", VERSION_USAGE),
            (("version", "-hx"), b"unknown shorthand flag: 'x' in -hx", VERSION_USAGE),
            (("tag", "bump", "--hd"), b"flag needs an argument: --hd", BUMP_USAGE),
            (("tag", "bump", "--prerelease"), b"flag needs an argument: --prerelease",
             BUMP_USAGE),
            (("tag", "bump", "---major"), b"bad flag syntax: ---major", BUMP_USAGE),
            (("tag", "bump", "--=x"), b"bad flag syntax: --=x", BUMP_USAGE),
            (("version", "--help=x"),
             b'invalid argument "x" for "-h, --help" flag: '
             b'strconv.ParseBool: parsing "x": invalid syntax', VERSION_USAGE),
            (("tag", "bump", "--major=yes"),
             b'invalid argument "yes" for "--major" flag: '
             b'strconv.ParseBool: parsing "yes": invalid syntax', BUMP_USAGE),
            (("tag", "bump", "--push="),
             b'invalid argument "" for "--push" flag: '
             b'strconv.ParseBool: parsing "": invalid syntax', BUMP_USAGE),
            (("--bogus",), b"unknown flag: --bogus", ROOT_USAGE),
            (("tag", "-z"), b"unknown shorthand flag: 'z' in -z",
             TAG_HELP[len(b"Tag a resource\n\n"):]),
        ]
        for args, message, usage in cases:
            with self.subTest(args=args):
                self.assert_fails(args, b"Error: " + message + b"\n" + usage + b"\n")

    def test_completion_shell_takes_no_words(self):
        self.bootstrap()
        # The word is rejected after the initializer and before the pre-run entry.
        self.assert_fails(("completion", "bash", "extra"),
                          b'Error: unknown command "extra" for "tarnwick completion bash"\n' +
                          BASH_USAGE + b"\n")

    def test_flag_group_after_pre_run(self):
        self.bootstrap()
        cases = [
            (("tag", "bump", "--major", "--minor"), b"[major minor]"),
            (("tag", "bump", "--minor=false", "--patch"), b"[minor patch]"),
            (("tag", "bump", "--patch", "--minor", "--major=0"), b"[major minor patch]"),
        ]
        for args, set_flags in cases:
            with self.subTest(args=args):
                self.assert_fails(
                    args,
                    PRE_RUN + b"Error: if any flags in the group [major minor patch] are set "
                    b"none of the others can be; " + set_flags + b" were all set\n" +
                    BUMP_USAGE + b"\n")


class CompletionScriptTest(Case):
    def test_each_shell_writes_its_script(self):
        self.bootstrap()
        heads = {
            "bash": b"# bash completion for tarnwick ",
            "zsh": b"#compdef tarnwick\n",
            "fish": b"# fish completion for tarnwick\n",
            "powershell": b"# powershell completion for tarnwick\n",
        }
        for shell, head in heads.items():
            with self.subTest(shell=shell):
                full = self.run_tarnwick("completion", shell)
                plain = self.run_tarnwick("completion", shell, "--no-descriptions")
                for result in (full, plain):
                    self.assertEqual(result.returncode, 0)
                    self.assertTrue(result.stdout.startswith(head), result.stdout[:80])
                    self.assertEqual(mask(result.stderr), PRE_RUN)
                self.assertNotEqual(full.stdout, plain.stdout)

    def test_powershell_script_shape(self):
        script = self.run_tarnwick("completion", "powershell").stdout.decode()
        self.assertIn("Register-ArgumentCompleter -CommandName 'tarnwick' -Native -ScriptBlock {",
                      script)
        self.assertIn("param($WordToComplete, $CommandAst, $CursorPosition)", script)
        self.assertIn("@('__complete')", script)
        self.assertIn("[System.Management.Automation.CompletionResult]::new(", script)
        self.assertEqual(script.count("{"), script.count("}"))
        self.assertEqual(script.count("("), script.count(")"))

    def test_request_command_answers_before_the_initializer(self):
        # A very first run: no data directory yet. Nothing but the answer reaches
        # standard output, and no pre-run entry is written.
        result = self.run_tarnwick("__complete", "tag", "bump", "--p")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout,
                         b"--patch\tBump patch version\n--prerelease\tSet prerelease version\n"
                         b"--push\tPush the tag\n:nofiles\n")
        self.assertEqual(result.stderr, b"")


if __name__ == "__main__":
    unittest.main()
