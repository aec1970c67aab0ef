"""`tarnwick update`: the time limits of its requests (these tests wait them out)."""

import json
import time
import unittest

import harness
from update_fixtures import API_HOST, LATEST_PATH, Body, UpdateCase


class TimeLimitTest(UpdateCase):
    def check(self, result, message):
        self.assertFailure(result, f"🔍 Checking for updates...\n❌ {message}\n")
        self.assertEqual(self.work_dirs(), [])
        self.assertEqual(self.read(self.program), self.read(harness.BIN))

    def test_tls_handshake_that_never_ends(self):
        self.service.stall_tls = True
        started = time.monotonic()
        result = self.update()
        elapsed = time.monotonic() - started
        self.check(result, f'Error checking version: Get "https://{API_HOST}{LATEST_PATH}": '
                           "TLS handshake timeout")
        self.assertGreaterEqual(elapsed, 10)
        self.assertLess(elapsed, 20)

    def test_a_slow_answer_is_waited_for(self):
        # Longer than the handshake's limit, after the handshake: no limit applies.
        document = Body(json.dumps({"tag_name": "v" + self.current}).encode())

        class Slow:
            def send(self, conn):
                time.sleep(11)
                return document.send(conn)

        self.service.latest(Slow())
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout.decode().splitlines()[-1], "✅ Already using the latest version")


if __name__ == "__main__":
    unittest.main()
