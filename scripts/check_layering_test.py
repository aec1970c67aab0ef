"""scripts/check-layering on small src/ trees: a clean tree passes silently, and
each include that runs up the layering fails with its file, line and edge."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layering")

# Every folder, each with includes the layering allows.
CLEAN = {
    "cmd/root.cc": '#include "cmd/root.h"\n#include "velmora/deploy_file.h"\n'
                   '#include "git/tag.h"\n#include "cli/command.h"\n#include "version/version.h"\n',
    "velmora/deploy_file.cc": '#include "yaml/yaml.h"\n#include "output/output.h"\n',
    "git/tag.cc": '#include "output/output.h"\n#include "sys/path.h"\n',
    "selfupdate/extract.cc": '#include "sys/unique_fd.h"\n',
    "yaml/node.cc": '#include "sys/error.h"\n',
    "storage/disk_storage.cc": '#include "output/output.h"\n',
    "cli/args.cc": '#include <sys/stat.h>\n// #include "cmd/root.h" in a comment\n'
                   '#include "sys/trim.h"\n',
    "output/output.h": '#include "sys/error.h"\n',
    "sys/path.cc": '#include "sys/path.h"\n#include "nlohmann/json.hpp"\n',
    "version/version.h": "",
}


def run(tree):
    """Writes `tree` (path: text) as a src/ folder and runs the check on it."""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
            with open(os.path.join(src, path), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, src], capture_output=True, text=True,
                              timeout=60)
        return done.returncode, done.stdout.replace(src + "/", "src/")


class CheckLayeringTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_layering_passes(self):
        self.assertEqual(run(CLEAN), (0, ""))

    def test_an_include_up_the_layering_fails_naming_file_line_and_edge(self):
        cases = [
            # file, include line, the reason
            ("yaml/node.cc", '#include "velmora/deploy_file.h"',
             "yaml -> velmora (velmora is on a level above yaml)"),
            ("storage/disk_storage_test.cc", '#include "cmd/config.h"',
             "storage -> cmd (cmd is on a level above storage)"),
            ("sys/deep/file.h", '#include "cli/command.h"',
             "sys -> cli (cli is on a level above sys)"),
            ("git/tag.h", '#include "selfupdate/release.h"',
             "git -> selfupdate (git and selfupdate are on one level, and that edge is not "
             "allowed)"),
            ("sys/path.cc", '#include "output/output.h"',
             "sys -> output (sys and output are on one level, and that edge is not allowed)"),
            ("cli/args.cc", '#include "output/output.h"', "cli -> output (cli never includes output)"),
            ("yaml/reader.cc", '  #  include "cmd/root.h"  // why not',
             "yaml -> cmd (yaml never includes cmd)"),
        ]
        for path, include, edge in cases:
            with self.subTest(path=path, include=include):
                tree = dict(CLEAN)
                tree[path] = "// first\n\n" + include + "\n"
                header = include.split('"')[1]
                self.assertEqual(run(tree), (1, f'src/{path}:3: #include "{header}" runs up the '
                                                f"layering: {edge}\n"))

    def test_every_offending_include_is_reported(self):
        tree = dict(CLEAN)
        tree["output/output.cc"] = '#include "yaml/yaml.h"\n#include "storage/storage.h"\n'
        self.assertEqual(run(tree), (1,
            'src/output/output.cc:1: #include "yaml/yaml.h" runs up the layering: '
            "output -> yaml (yaml is on a level above output)\n"
            'src/output/output.cc:2: #include "storage/storage.h" runs up the layering: '
            "output -> storage (storage is on a level above output)\n"))

    def test_a_folder_outside_the_table_fails(self):
        tree = dict(CLEAN)
        tree["extra/extra.cc"] = '#include "cmd/root.h"\n'
        self.assertEqual(run(tree), (1, "src/extra: folder extra is not in the layering table "
                                        "(LEVELS in scripts/check-layering)\n"))


if __name__ == "__main__":
    unittest.main()
