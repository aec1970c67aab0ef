"""Styled log lines on a terminal: standard error is a pseudo-terminal, and the
terminal type, COLORTERM, NO_COLOR, CLICOLOR and CLICOLOR_FORCE decide whether
the label is coloured."""

import os
import pty
import select
import subprocess
import tty
import unittest

from harness import BIN, Case, mask

PLAIN = b"TS INFO PersistentPreRun\n"
PALETTE_256 = b"TS \x1b[1;38;5;86mINFO\x1b[0m PersistentPreRun\n"
BASIC_16 = b"TS \x1b[1;96mINFO\x1b[0m PersistentPreRun\n"


class StylingTest(Case):
    def run_on_terminal(self, env):
        """Runs `version` with standard error on a pseudo-terminal in raw mode (no
        line-feed translation); returns the exit status and what reached it."""
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        tty.setraw(slave)
        try:
            proc = subprocess.Popen([BIN, "version"], cwd=self.tmp, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=slave)
        finally:
            os.close(slave)
        received = b""
        while True:
            ready, _, _ = select.select([master], [], [], 30)
            if not ready:
                proc.kill()
                self.fail("no end of output from the terminal within 30 s")
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the last holder of the terminal's other end is gone
                break
            if not chunk:
                break
            received += chunk
        return proc.wait(timeout=30), received

    def test_terminal_type_and_colour_variables(self):
        self.bootstrap()
        cases = [
            ({"TERM": "xterm-256color"}, PALETTE_256),
            ({"TERM": "xterm", "COLORTERM": "truecolor"}, PALETTE_256),
            ({"TERM": "xterm"}, BASIC_16),
            ({"TERM": "dumb"}, PLAIN),
            ({"TERM": "dumb", "COLORTERM": "truecolor"}, PLAIN),
            ({"TERM": "xterm-mono", "COLORTERM": "truecolor"}, PLAIN),
            ({"TERM": "vt100", "COLORTERM": "24bit"}, PLAIN),
            ({"TERM": "vt220"}, PLAIN),
            ({"TERM": "xterm-256color", "NO_COLOR": "1"}, PLAIN),
            ({"TERM": "xterm-256color", "NO_COLOR": ""}, PALETTE_256),
            ({"TERM": "xterm-256color", "CLICOLOR": "0"}, PLAIN),
            ({"TERM": "xterm-256color", "CLICOLOR": "0", "CLICOLOR_FORCE": "1"}, PALETTE_256),
            ({"TERM": "dumb", "COLORTERM": "truecolor", "CLICOLOR_FORCE": "1"}, BASIC_16),
            ({"TERM": "dumb", "CLICOLOR_FORCE": "1", "NO_COLOR": "1"}, PLAIN),
        ]
        for variables, want in cases:
            with self.subTest(**variables):
                status, err = self.run_on_terminal(self.env(**variables))
                self.assertEqual(status, 0)
                self.assertEqual(mask(err), want)

    def test_not_a_terminal(self):
        self.bootstrap()
        cases = [
            ({"TERM": "xterm-256color", "COLORTERM": "truecolor"}, PLAIN),
            ({"TERM": "xterm-256color", "CLICOLOR_FORCE": "1"}, BASIC_16),
            ({"TERM": "xterm-256color", "CLICOLOR_FORCE": "0"}, PLAIN),
        ]
        for variables, want in cases:
            with self.subTest(**variables):
                result = self.run_tarnwick("version", env=self.env(**variables))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(mask(result.stderr), want)


if __name__ == "__main__":
    unittest.main()
