"""The TDS test server's pre-login ENCRYPTION answer, as SQL Server gives it for each setting."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from tdsserver.tls import ENCRYPT_NOT_SUP, ENCRYPT_OFF, ENCRYPT_ON, ENCRYPT_REQ, answer  # noqa: E402


class EncryptionAnswer(unittest.TestCase):
    def test_answer_for_each_setting_and_client(self):
        # (server switch, client's ENCRYPTION, answer; None: ENCRYPT_REQ, then the connection closes)
        table = [
            ("off", ENCRYPT_OFF, ENCRYPT_NOT_SUP),
            ("off", ENCRYPT_ON, ENCRYPT_NOT_SUP),
            ("off", ENCRYPT_NOT_SUP, ENCRYPT_NOT_SUP),
            ("off", ENCRYPT_REQ, ENCRYPT_NOT_SUP),
            ("on", ENCRYPT_OFF, ENCRYPT_OFF),  # the login packet only
            ("on", ENCRYPT_ON, ENCRYPT_ON),
            ("on", ENCRYPT_REQ, ENCRYPT_ON),
            ("on", ENCRYPT_NOT_SUP, ENCRYPT_NOT_SUP),
            ("required", ENCRYPT_OFF, ENCRYPT_ON),  # a forcing server encrypts everything
            ("required", ENCRYPT_ON, ENCRYPT_ON),
            ("required", ENCRYPT_REQ, ENCRYPT_ON),
            ("required", ENCRYPT_NOT_SUP, None),
        ]
        for mode, client, expected in table:
            with self.subTest(mode=mode, client=client):
                self.assertEqual(answer(mode, client), expected)


if __name__ == "__main__":
    unittest.main()
