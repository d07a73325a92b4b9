"""The TDS test server's switches, as standard-input lines and options, on a session without a
client: a socket pair stands for the line, and a clock of the test's own for time."""

import os
import socket
import sqlite3
import sys
import tempfile
import threading
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from tdsserver import cli  # noqa: E402
from tdsserver.errors import Dropped  # noqa: E402
from tdsserver.schema import parse_schema  # noqa: E402
from tdsserver.session import Session  # noqa: E402
from tdsserver.state import STATE  # noqa: E402

SCHEMA = parse_schema(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "database",
                                   "schema_mssql.sql"))


class FakeClock:
    """Time that passes only when the server sleeps."""

    def __init__(self):
        self.now = 1000.0
        self.slept = []

    def clock(self):
        return self.now

    def sleep(self, seconds):
        self.slept.append(seconds)
        self.now += seconds


class Switches(unittest.TestCase):
    def setUp(self):
        self.addCleanup(self.reset_switches)
        self.folder = tempfile.mkdtemp()
        for name in ("MDE.sqlite", "KORVANEX.sqlite"):
            sqlite3.connect(os.path.join(self.folder, name)).close()
        with sqlite3.connect(os.path.join(self.folder, "KORVANEX.sqlite")) as conn:
            conn.executescript("CREATE TABLE email_server (sql_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "Empfaenger TEXT, Betreff TEXT); CREATE TABLE Mitarbeiter (PIN TEXT);"
                               "INSERT INTO email_server (sql_id, Empfaenger) VALUES (123, 'alt');")
        self.server_end, self.client_end = socket.socketpair()
        self.addCleanup(self.server_end.close)
        self.addCleanup(self.client_end.close)
        self.session = Session(self.folder, SCHEMA, self.server_end, "pw", "")
        self.fake = FakeClock()
        self.session.sleep, self.session.clock = self.fake.sleep, self.fake.clock

    @staticmethod
    def reset_switches():
        for line in ("rate 0", "latency 0", "block email_server 0", "block Mitarbeiter 0", "cut-after off"):
            cli.switch(line.split())

    def received(self, n):
        data = b""
        while len(data) < n:
            data += self.client_end.recv(n - len(data))
        return data

    def test_rate_and_latency_lines_are_answered(self):
        self.assertEqual(cli.switch(["rate", "5000"]), "ok rate 5000")
        self.assertEqual(cli.switch(["latency", "250"]), "ok latency 250")
        self.assertEqual((STATE.rate, STATE.latency), (5000, 250.0))
        self.assertEqual(cli.switch(["rate", "fast"]), "error bad value in: rate fast")
        self.assertEqual(STATE.rate, 5000)

    def test_no_switch_sends_at_once(self):
        self.session.send_message(b"x" * 992)
        self.assertEqual(len(self.received(1000)), 1000)
        self.assertEqual(self.fake.slept, [])

    def test_latency_holds_each_message(self):
        cli.switch(["latency", "250"])
        self.session.send_message(b"x" * 10)
        self.session.send_message(b"y" * 10)
        self.assertEqual(self.fake.slept, [0.25, 0.25])
        self.assertEqual(self.received(36)[-10:], b"y" * 10)

    def test_rate_paces_the_bytes(self):
        # 1,000 bytes (992 and the packet header) at 400 bytes a second: 2.5 s, in slices of 20.
        cli.switch(["rate", "400"])
        self.session.send_message(b"x" * 992)
        self.assertEqual(self.received(1000)[8:], b"x" * 992)
        self.assertAlmostEqual(sum(self.fake.slept), 2.5, places=6)
        self.assertEqual(len(self.fake.slept), 50)

    def test_rate_and_latency_add_up(self):
        cli.switch(["rate", "1000"])
        cli.switch(["latency", "100"])
        self.session.send_message(b"x" * 492)
        self.received(500)
        self.assertAlmostEqual(sum(self.fake.slept), 0.6, places=6)
        self.assertEqual(self.fake.slept[0], 0.1)


    # -- block TABLE SECONDS --

    def korvanex_session(self):
        self.session.use("KORVANEX")
        self.addCleanup(self.session.close)
        return self.session

    def last(self, results):
        last = results[-1]
        return last.number if hasattr(last, "number") else [tuple(r) for r in last.rows or []] or last.count

    def test_block_line_is_answered(self):
        self.assertEqual(cli.switch(["block", "email_server", "30"]), "ok block email_server 30")
        self.assertIn("email_server", STATE.blocks)
        self.assertEqual(cli.switch(["block", "email_server", "0"]), "ok block email_server 0")
        self.assertNotIn("email_server", STATE.blocks)

    def test_blocked_table_times_out_with_1222(self):
        session = self.korvanex_session()
        cli.switch(["block", "EMAIL_SERVER", "3600"])
        results = session.run_batch("SET LOCK_TIMEOUT 0; SELECT count(*) AS N FROM email_server")
        self.assertEqual(results[-1].number, 1222)
        self.assertEqual(results[-1].message, "Lock request time out period exceeded.")
        # An UPDATE waits as a SELECT does, and writes nothing.
        results = session.run_batch("SET LOCK_TIMEOUT 50; UPDATE email_server SET Betreff = 'neu' WHERE sql_id = 123")
        self.assertEqual(results[-1].number, 1222)
        cli.switch(["block", "email_server", "0"])
        self.assertEqual(self.last(session.run_batch("SELECT count(*) AS N FROM email_server WHERE Betreff = 'neu'")),
                         [(0,)])

    def test_other_tables_are_not_held(self):
        session = self.korvanex_session()
        cli.switch(["block", "email_server", "3600"])
        self.assertEqual(self.last(session.run_batch("SET LOCK_TIMEOUT 0; SELECT count(*) AS N FROM Mitarbeiter")),
                         [(0,)])

    def test_waiting_statement_goes_on_when_released(self):
        session = self.korvanex_session()
        cli.switch(["block", "email_server", "3600"])
        results = []
        waiter = threading.Thread(target=lambda: results.extend(
            session.run_batch("INSERT INTO email_server (Empfaenger) VALUES ('neu')")))
        waiter.start()
        waiter.join(0.3)
        self.assertTrue(waiter.is_alive(), "the INSERT did not wait for the held table")
        cli.switch(["block", "email_server", "0"])
        waiter.join(30)
        self.assertFalse(waiter.is_alive())
        self.assertEqual(results[-1].count, 1)

    def test_options_set_the_same_switches(self):
        args = cli.parser().parse_args([self.folder, "--block", "email_server:3600", "--block", "Mitarbeiter:5",
                                        "--rate", "2000", "--latency", "40"])
        self.assertIsNone(cli.apply_switch_options(args))
        self.assertEqual(sorted(STATE.blocks), ["email_server", "mitarbeiter"])
        self.assertEqual((STATE.rate, STATE.latency), (2000, 40.0))
        session = self.korvanex_session()
        self.assertEqual(session.run_batch("SET LOCK_TIMEOUT 0; SELECT * FROM email_server")[-1].number, 1222)
        bad = cli.parser().parse_args([self.folder, "--block", "email_server:soon"])
        self.assertEqual(cli.apply_switch_options(bad), "block email_server soon: error bad value in: "
                                                        "block email_server soon")


    # -- cut-after insert|update TABLE --

    def rows_in_file(self, sql):
        with sqlite3.connect(os.path.join(self.folder, "KORVANEX.sqlite")) as conn:
            return conn.execute(sql).fetchall()

    def test_cut_after_insert_writes_the_row_and_sends_nothing(self):
        session = self.korvanex_session()
        self.assertEqual(cli.switch(["cut-after", "insert", "Email_Server"]), "ok cut-after insert Email_Server 1")
        with self.assertRaises(Dropped):
            session.run_batch("INSERT INTO email_server (Empfaenger) VALUES ('neu')")
        self.assertEqual(self.rows_in_file("SELECT Empfaenger FROM email_server ORDER BY sql_id"), [("alt",), ("neu",)])
        # Once only: the next INSERT is answered.
        self.assertEqual(session.run_batch("INSERT INTO email_server (Empfaenger) VALUES ('zwei')")[-1].count, 1)

    def test_cut_after_update_and_not_after_insert(self):
        session = self.korvanex_session()
        cli.switch(["cut-after", "update", "email_server"])
        self.assertEqual(session.run_batch("INSERT INTO email_server (Empfaenger) VALUES ('neu')")[-1].count, 1)
        with self.assertRaises(Dropped):
            session.run_batch("UPDATE email_server SET Betreff = 'Hilfe' WHERE sql_id = 123")
        self.assertEqual(self.rows_in_file("SELECT Betreff FROM email_server WHERE sql_id = 123"), [("Hilfe",)])

    def test_cut_in_a_transaction_comes_with_the_commit(self):
        session = self.korvanex_session()
        cli.switch(["cut-after", "insert", "email_server"])
        session.run_batch("BEGIN TRAN; INSERT INTO email_server (Empfaenger) VALUES ('neu')")
        with self.assertRaises(Dropped):
            session.run_batch("COMMIT")
        self.assertEqual(len(self.rows_in_file("SELECT * FROM email_server")), 2)

    def test_rolled_back_write_is_not_cut(self):
        session = self.korvanex_session()
        cli.switch(["cut-after", "insert", "email_server"])
        session.run_batch("BEGIN TRAN; INSERT INTO email_server (Empfaenger) VALUES ('neu'); ROLLBACK")
        self.assertEqual(len(self.rows_in_file("SELECT * FROM email_server")), 1)
        with self.assertRaises(Dropped):
            session.run_batch("INSERT INTO email_server (Empfaenger) VALUES ('zwei')")

    def test_cut_after_option(self):
        args = cli.parser().parse_args([self.folder, "--cut-after", "insert:email_server"])
        self.assertIsNone(cli.apply_switch_options(args))
        self.assertEqual(STATE.cuts, {("insert", "email_server"): 1})
        self.assertTrue(cli.switch(["cut-after", "delete", "email_server"]).startswith("error"))


if __name__ == "__main__":
    unittest.main()
