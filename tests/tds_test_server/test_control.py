"""The switch lines over a TCP connection (--control-port), as a test program under Wine sends
them: answered there, and the server ends when that connection does."""

import os
import re
import socket
import sqlite3
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "tds-test-server")


class ControlPort(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        for name in ("MDE.sqlite", "KORVANEX.sqlite"):
            sqlite3.connect(os.path.join(self.folder, name)).close()
        self.server = subprocess.Popen([sys.executable, SCRIPT, self.folder, "--control-port", "0"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop)
        first = self.server.stdout.readline()
        found = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+) control 127\.0\.0\.1:(\d+)\n", first)
        self.assertIsNotNone(found, first)
        self.port, self.control_port = int(found.group(1)), int(found.group(2))

    def stop(self):
        if self.server.poll() is None:
            self.server.kill()
        self.server.wait()
        self.server.stdout.close()

    def test_switches_answered_and_server_ends_with_the_connection(self):
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=10) as control:
            lines = control.makefile("rw", encoding="utf-8", newline="\n")
            for line, answer in (("delay 0.5", "ok delay 0.5"), ("bogus", "error unknown command bogus"),
                                 ("stats", "ok logins=0 ")):
                lines.write(line + "\n")
                lines.flush()
                self.assertTrue(lines.readline().startswith(answer), line)
            # The database port is served meanwhile.
            socket.create_connection(("127.0.0.1", self.port), timeout=10).close()
            lines.close()
        self.assertEqual(self.server.wait(timeout=30), 0)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.port), timeout=10).close()


if __name__ == "__main__":
    unittest.main()
