"""Runs cut short at every system call that touches the files users care about,
with strace's fault injection: a terminating signal (SIGINT, SIGTERM, SIGHUP),
a crash (SIGKILL) or an I/O error, placed in turn at each such call.

Whatever the call, the file is whole afterwards, holding its old text or its new
one, and nothing of ours is left beside it: at once after a signal or an error,
and after the next run (which undoes what a crash left and says so) after a
crash."""

import os
import re
import signal
import unittest

import harness
from deploy_fixtures import REWRITE_BIN, DeployCase
from fault_fixtures import TERMINATING, Call, Injector, have_strace, signal_fault

# Grows when rewritten (the writer indents by four), with a comment kept.
GROWS = "image:\n  repository: shop/api\n  tag: a  # set by the release job\nenv:\n  - name: A\n"
# Shrinks when rewritten: blank lines and wide indentation go.
SHRINKS = ("image:\n\n\n\n          repository:        shop/api\n\n\n\n          tag:        a\n"
           + "\n" * 64)


@unittest.skipUnless(have_strace(), "needs strace")
class DeployRewriteFaults(DeployCase):
    """`tag bump --hd api`'s deploy-file step (the rewrite tool) on a deploy file
    with a second name, which is therefore rewritten in place under a journal,
    and on one without, which is replaced through a temporary file."""

    def setUp(self):
        super().setUp()
        self.path = self.deploy("")
        self.folder = os.path.dirname(self.path)
        self.journal = os.path.join(self.folder, ".deploy.yaml.journal")
        self.twin = os.path.join(self.project, "twin.yaml")

    def prepare(self, text, twin):
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        if os.path.exists(self.twin):
            os.remove(self.twin)
        with open(self.path, "w") as f:
            f.write(text)
        if twin:
            os.link(self.path, self.twin)

    def injector(self, in_place):
        argv = [REWRITE_BIN, "1.4.3", "api"]
        env = self.env(PWD=self.project)
        if in_place:
            return Injector(argv, env, self.project, paths=[self.path, self.journal])
        # The temporary file's name is random: every call naming the folder.
        return Injector(argv, env, self.project, pattern=re.escape(self.folder) + "/")

    def new_text(self, old, twin):
        self.prepare(old, twin)
        self.assert_run(self.rewrite(), 0, self.success_line(self.path))
        new = self.read(self.path)
        self.assertNotEqual(new, old)
        return new

    def assertWhole(self, text, old, new):
        self.assertIn(text, (old, new))
        self.assertEqual(os.listdir(self.folder), ["deploy.yaml"])
        if os.path.exists(self.twin):
            self.assertEqual(self.read(self.twin), text)

    def error_line(self, cause):
        return ('TS ERROR Failed to write updated deploy file error="error writing deploy file: '
                f'{cause}"\n')

    def warn_line(self):
        return ("TS WARN Restored the deploy file's previous text, left unfinished by an "
                f"interrupted run path={self.path}\n")

    def test_in_place_rewrite_at_each_call(self):
        for label, old in (("grows", GROWS), ("shrinks", SHRINKS)):
            new = self.new_text(old, twin=True)
            injector = self.injector(in_place=True)
            self.prepare(old, twin=True)
            done, calls = injector.calls()
            self.assertEqual(done.returncode, 0, done.stderr)
            names = {call.name for call in calls}
            # The journal is written and flushed, the file reserved, overwritten
            # and flushed: each is among the calls the faults are placed at.
            self.assertTrue({"fallocate", "pwrite64", "fsync", "unlink"} <= names, names)
            self.assertTrue(any(".deploy.yaml.journal" in call.line for call in calls))
            restored = 0
            for index, call in enumerate(calls):
                with self.subTest(text=label, call=call.line):
                    # A crash at every call; a terminating signal or an I/O error
                    # in turn, the other way round for the other text.
                    fault = (signal_fault(TERMINATING[index // 2 % 3])
                             if (index + (label == "shrinks")) % 2 == 0 else "error=EIO")
                    restored += self.check_in_place(injector, call, fault, old, new)
            # Some crashes fell inside the rewrite, and the next run undid them.
            self.assertGreater(restored, 0, label)

    def check_in_place(self, injector, call, fault, old, new):
        """`fault` and then a crash at `call`; returns 1 when the crash left a
        rewrite for the next run to undo."""
        self.prepare(old, twin=True)
        result = injector.inject(call, fault)
        if fault.startswith("signal="):
            # A terminating signal: held back while the file is being changed,
            # so the run ends with the file whole and its journal gone.
            self.assertEqual(result.returncode, -getattr(signal, fault[len("signal="):]),
                             result.stderr)
            self.assertWhole(self.read(self.path), old, new)
        else:
            # An I/O error: the run fails with the old text in place, or succeeds.
            self.assertIn(result.returncode, (0, 1), result.stderr)
            self.assertWhole(self.read(self.path), new if result.returncode == 0 else old, new)

        # A crash: the journal may stay, with the file in any state. The next
        # run puts the old text back before it reads the file, and says so; its
        # own rewrite is made to fail here (its first write fails), so that the
        # file shows what the undoing left.
        self.prepare(old, twin=True)
        result = injector.inject(call, "signal=SIGKILL")
        self.assertEqual(result.returncode, -signal.SIGKILL)
        left = os.path.exists(self.journal)
        # A journal cut short while it was written (the file not yet touched) is
        # dropped without a word; a whole one is applied.
        whole = left and os.path.getsize(self.journal) == self.journal_size(old)
        after_crash = self.read(self.path)
        if not whole:
            self.assertEqual(after_crash, old) if left else self.assertWhole(after_crash, old, new)
        result = injector.inject(Call("pwrite64", 1, ""), "error=EIO")
        self.assertEqual(harness.mask(result.stderr).decode(),
                         (self.warn_line() if whole else "") +
                         self.error_line(f"write {self.path}: input/output error"))
        self.assertEqual(result.returncode, 1)
        self.assertWhole(self.read(self.path), old if left or after_crash == old else new, new)
        return int(whole)

    def journal_size(self, old):
        """A whole journal: its magic line, five numbers, the path, the old text
        and a checksum."""
        return len(b"tarnwick rewrite journal 1\n") + 40 + len(self.path.encode()) + \
            len(old.encode()) + 8

    def test_replacement_at_each_call(self):
        old = GROWS
        new = self.new_text(old, twin=False)
        injector = self.injector(in_place=False)
        self.prepare(old, twin=False)
        done, calls = injector.calls()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(any("rename" in call.name for call in calls), calls)
        # Each call gets a terminating signal or an I/O error, in turn.
        for index, call in enumerate(calls):
            with self.subTest(call=call.line):
                self.prepare(old, twin=False)
                if index % 2 == 0:
                    number = TERMINATING[index // 2 % 3]
                    result = injector.inject(call, signal_fault(number))
                    self.assertEqual(result.returncode, -number, result.stderr)
                    # The temporary file is removed before the signal ends the run.
                    self.assertWhole(self.read(self.path), old, new)
                else:
                    result = injector.inject(call, "error=EIO")
                    self.assertWhole(self.read(self.path),
                                     new if result.returncode == 0 else old, new)


if __name__ == "__main__":
    unittest.main()
