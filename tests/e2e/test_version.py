import os
import re
import subprocess
import unittest

from harness import Case, mask


class VersionTest(Case):
    def test_prints_three_lines_and_ignores_words(self):
        self.bootstrap()
        result = self.run_tarnwick("version", "a", "b", "c")
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.decode().split("\n")
        self.assertEqual(len(lines), 4)
        self.assertEqual(lines[3], "")
        self.assertRegex(lines[0], r"^Version: \S+$")
        self.assertNotRegex(lines[0], r"^Version: v")
        self.assertRegex(lines[1], r"^Git Commit:    ([0-9a-f]{40}|unknown)$")
        self.assertRegex(lines[2], r"^Build Date:    \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(mask(result.stderr), b"TS INFO PersistentPreRun\n")


if __name__ == "__main__":
    unittest.main()
