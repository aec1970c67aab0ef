"""A first run cut short, with strace's fault injection, at each system call
that touches the data directory: by a terminating signal or a crash."""

import os
import re
import shutil
import signal
import unittest

import harness
from fault_fixtures import TERMINATING, Injector, have_strace, signal_fault
from test_config import DEFAULT_CONFIG

# Each call gets one fault, in turn: the terminating signals and a crash.
FAULTS = [signal_fault(number) for number in TERMINATING] + ["signal=SIGKILL"]


@unittest.skipUnless(have_strace(), "needs strace")
class FirstRunFaults(harness.Case):
    """A first run (`version`) makes the data directory, the store's directory and
    lock, and the default configuration file. Cut short at any call that touches
    them (the engine's own database file, which keeps its own journal, aside),
    the next run works and the default file is whole; after a terminating
    signal, nothing of ours is left half-made beside them."""

    def test_each_call(self):
        argv = [os.path.abspath(harness.BIN), "version"]
        home = os.path.join(self.tmp, "first")
        data = os.path.join(home, ".local", "share", "tarnwick")
        config = os.path.join(data, "config.yaml")
        os.makedirs(home)
        injector = Injector(argv, self.env(HOME=home), self.tmp,
                            pattern=re.escape(os.path.join(home, ".local")) + r"(?!.*store\.db)")
        done, calls = injector.calls()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(any("config.yaml" in call.line for call in calls))
        for index, call in enumerate(calls):
            fault = FAULTS[index % len(FAULTS)]
            with self.subTest(call=call.line, fault=fault):
                shutil.rmtree(home)
                os.makedirs(home)
                result = injector.inject(call, fault)
                self.assertLess(result.returncode, 0, result.stdout)
                if os.path.exists(config):
                    with open(config, "rb") as f:
                        self.assertEqual(f.read(), DEFAULT_CONFIG)
                if fault != "signal=SIGKILL" and os.path.isdir(data):
                    self.assertEqual(sorted(set(os.listdir(data)) - {"config.yaml", "tarnwick_db"}),
                                     [])
                again = self.run_tarnwick("version", env=self.env(HOME=home))
                self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                self.assertIn(b"Version: ", again.stdout)
                with open(config, "rb") as f:
                    self.assertEqual(f.read(), DEFAULT_CONFIG)


if __name__ == "__main__":
    unittest.main()
