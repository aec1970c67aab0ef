"""`update` cut short by a terminating signal (SIGINT, SIGTERM, SIGHUP) placed
in turn, with strace's fault injection, at each system call that touches the
program's directory or the work directory."""

import os
import re
import shutil
import unittest

from fault_fixtures import TERMINATING, Injector, have_strace, signal_fault
from update_fixtures import UpdateCase, tar_gz

VERSION = "9.9.9"
MEMBER = "tarnwick_9.9.9_linux_amd64/tarnwick"


@unittest.skipUnless(have_strace(), "needs strace")
class UpdateFaults(UpdateCase):
    """`update` with a terminating signal at each call that touches the
    program's directory or the work directory: the program's path names the old
    program or the new one, byte for byte, and neither side files nor the work
    directory are left."""

    new_program = b"\x7fELF the released program\n" + os.urandom(12 << 10)

    def test_each_call(self):
        self.service.release(VERSION, tar_gz([(MEMBER, self.new_program)]))
        old = self.read(self.program)
        env = self.env(**dict(self.service.env(), TMPDIR=self.tmpdir))
        injector = Injector([self.program, "update"], env, self.tmp,
                            pattern=f"({re.escape(self.bin_dir)}|{re.escape(self.tmpdir)})/")
        done, calls = injector.calls()
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertTrue(any(call.name == "rename" for call in calls), calls)
        outcomes = set()
        for index, call in enumerate(calls):
            number = TERMINATING[index % 3]
            with self.subTest(call=call.line, signal=number):
                self.reset()
                result = injector.inject(call, signal_fault(number))
                self.assertEqual(result.returncode, -number, result.stdout)
                program = self.read(self.program)
                self.assertIn(program, (old, self.new_program))
                outcomes.add(program == old)
                self.assertEqual(os.listdir(self.bin_dir), ["tarnwick"])
                self.assertEqual(os.listdir(self.tmpdir), [])
        # Signals came before the swap and after it.
        self.assertEqual(outcomes, {True, False})

    def reset(self):
        for name in os.listdir(self.bin_dir):
            os.remove(os.path.join(self.bin_dir, name))
        shutil.rmtree(self.tmpdir)
        os.makedirs(self.tmpdir)
        os.chmod(self.tmpdir, 0o777)
        self.install("tarnwick")


if __name__ == "__main__":
    unittest.main()
