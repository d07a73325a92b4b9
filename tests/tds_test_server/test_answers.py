"""The TDS test server's answers: T-SQL run on a small SQLite fixture by the server's engine
(what a session runs, without the wire), against what SQL Server 2019 answers on the same
rows (Latin1_General_CI_AS, default settings), written beside each row."""

import os
import sqlite3
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from tdsserver.engine import Engine  # noqa: E402
from tdsserver.errors import SqlError  # noqa: E402
from tdsserver.schema import parse_schema  # noqa: E402

SCHEMA = parse_schema(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "database",
                                   "schema_mssql.sql"))

MDE = """
CREATE TABLE INFO (Maschine INTEGER, Maschinen_Nr TEXT, Maschinengruppe TEXT, Auftrag_Nr TEXT,
                   Zaehler_Prod INTEGER, Zaehler_Ruest INTEGER, Zeit_Prod INTEGER, Kuerzel TEXT);
INSERT INTO INFO VALUES (5, 'C05 ', 'Straße', 'FA-1', 2000000000, 200000000, 0, 'ab');
INSERT INTO INFO VALUES (6, 'c06', 'Fräsen', 'fa-1 ', 100, 7, 10, 'AB ');
INSERT INTO INFO VALUES (7, 'B07', 'Drehen', 'FA-2', 1, 1, 1, NULL);
INSERT INTO INFO VALUES (8, 'a08', 'Ölen', 'FA-3', 1, 1, 1, 'x');
CREATE TABLE Archiv (Auftrag_Nr TEXT, Zaehler_Prod INTEGER, Ablieferung TEXT, Datum_Ende TEXT);
INSERT INTO Archiv VALUES ('FA-1', 2000000000, '2026-03-12 06:00:00', '2026-03-12 14:00:00');
INSERT INTO Archiv VALUES ('fa-1 ', 200000000, '2026-03-12T14:00:00', '2026-03-12T22:00:00');
CREATE TABLE WIFI_CHECK (sql_id INTEGER PRIMARY KEY AUTOINCREMENT, Datum TEXT, Maschine TEXT, Status TEXT,
                         Aufruf TEXT);
CREATE TABLE Stoergruende_Protokoll (sql_id INTEGER PRIMARY KEY AUTOINCREMENT, FA_NR TEXT, Maschine INTEGER,
                                     Start TEXT, Ende TEXT);
INSERT INTO Stoergruende_Protokoll VALUES (2147483647, 'FA-1', 5, '2026-03-12 06:00:00', NULL);
"""


class RowCount:
    """An answer known by its number of rows, whose order SQL Server leaves open."""

    def __init__(self, rows):
        self.rows = rows


def batch_answer(results):
    """The last answer of a batch: its rows as tuples, its row count, or the error's number."""
    last = results[-1]
    if isinstance(last, SqlError):
        return last.number
    if last.columns is None:
        return f"{last.count} rows affected"
    return [tuple(row) for row in last.rows]


# (T-SQL batch, its last answer: rows, a row count text, an error number or RowCount); the comment
# above a row is SQL Server's answer.
ANSWERS = [
    # Text compares under the collation: case and trailing blanks ignored, 'ß' = 'ss', accents count.
    # SQL Server: 5
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr = 'c05'", [(5,)]),
    # SQL Server: 5
    ("SELECT Maschine FROM INFO WHERE Maschinengruppe = 'STRASSE'", [(5,)]),
    # SQL Server: no row ('ä' is not 'ae' under an accent-sensitive collation).
    ("SELECT Maschine FROM INFO WHERE Maschinengruppe = 'Fraesen'", []),
    # SQL Server: 6, 7, 8 (<> ignores trailing blanks as = does).
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr <> 'C05' ORDER BY Maschine", [(6,), (7,), (8,)]),
    # SQL Server: 7, 5 ('B07' < 'c05 ' <= 'C05').
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr > 'b' AND Maschinen_Nr <= 'C05' ORDER BY Maschine DESC",
     [(7,), (5,)]),
    # SQL Server: 5, 6
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr IN ('C05', 'C06') ORDER BY Maschine", [(5,), (6,)]),
    # SQL Server: 5, 7
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr BETWEEN 'b07' AND 'c05' ORDER BY Maschine", [(5,), (7,)]),
    # SQL Server: 1, 1, 0, 0 (CASE x WHEN compares as =).
    ("SELECT CASE Kuerzel WHEN 'AB' THEN 1 ELSE 0 END AS K FROM INFO ORDER BY Maschine", [(1,), (1,), (0,), (0,)]),
    ("SELECT CASE WHEN Kuerzel = 'ab' THEN 1 ELSE 0 END AS K FROM INFO ORDER BY Maschine",
     [(1,), (1,), (0,), (0,)]),
    # SQL Server: a08, B07, C05 , c06 (letters without regard to case).
    ("SELECT Maschinen_Nr FROM INFO ORDER BY Maschinen_Nr", [("a08",), ("B07",), ("C05 ",), ("c06",)]),
    # SQL Server: Drehen, Fräsen, Ölen, Straße ('Ö' beside 'O', not after 'Z').
    ("SELECT Maschinengruppe FROM INFO ORDER BY Maschinengruppe",
     [("Drehen",), ("Fräsen",), ("Ölen",), ("Straße",)]),
    # SQL Server: 2 groups, FA-1 with 2 rows.
    ("SELECT count(*) AS N FROM INFO GROUP BY Auftrag_Nr ORDER BY count(*) DESC", [(2,), (1,), (1,)]),
    # SQL Server: 3 rows.
    ("SELECT DISTINCT Auftrag_Nr FROM INFO", RowCount(3)),
    # SQL Server: LIKE with a class; the value's trailing blanks are ignored, the pattern's are not.
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr LIKE '[bc]0%' ORDER BY Maschine", [(5,), (6,), (7,)]),
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr LIKE 'c05'", [(5,)]),
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr LIKE 'c06 '", []),
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr LIKE '[^c]%' ORDER BY Maschine", [(7,), (8,)]),
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr NOT LIKE '_0_' ORDER BY Maschine", []),

    # Errors SQL Server raises where SQLite would answer.
    # SQL Server: Msg 8134, Divide by zero error encountered.
    ("SELECT Zaehler_Prod / Zeit_Prod AS R FROM INFO", 8134),
    ("SELECT Zaehler_Prod % Zeit_Prod AS R FROM INFO", 8134),
    # SQL Server: 10 for machine 6 (int division).
    ("SELECT Zaehler_Prod / Zeit_Prod AS R FROM INFO WHERE Maschine = 6", [(10,)]),
    # SQL Server: Msg 8115, Arithmetic overflow error converting expression to data type int.
    ("SELECT Zaehler_Prod + Zaehler_Prod AS S FROM INFO", 8115),
    ("SELECT SUM(Zaehler_Prod) AS S FROM Archiv", 8115),
    # SQL Server: 2200000000 (bigint arithmetic).
    ("SELECT SUM(CAST(Zaehler_Prod AS bigint)) AS S FROM Archiv", [(2200000000,)]),
    # SQL Server: Msg 245, Conversion failed when converting the varchar value 'C05' to data type int.
    ("SELECT * FROM INFO WHERE Maschine = 'C05'", 245),
    # The log's sql_id has reached 2147483647.
    # SQL Server: Msg 8115, Arithmetic overflow error converting IDENTITY to data type int; no row.
    ("INSERT INTO Stoergruende_Protokoll (FA_NR, Maschine) VALUES ('FA-2', 6)", 8115),
    ("INSERT INTO Stoergruende_Protokoll (FA_NR, Maschine) VALUES ('FA-2', 6); "
     "SELECT count(*) AS N FROM Stoergruende_Protokoll", [(1,)]),
    # SQL Server: Msg 544, Cannot insert explicit value for identity column in table 'WIFI_CHECK' when
    # IDENTITY_INSERT is set to OFF.
    ("INSERT INTO WIFI_CHECK (sql_id, Maschine) VALUES (7, 'x')", 544),

    # DATEDIFF counts boundaries crossed, for every part and its abbreviations.
    # SQL Server: 1 each.
    ("SELECT DATEDIFF(year, '2025-12-31 23:59:59', '2026-01-01') AS N", [(1,)]),
    ("SELECT DATEDIFF(yyyy, '2025-01-01', '2025-12-31') AS N", [(0,)]),
    ("SELECT DATEDIFF(qq, '2026-03-31', '2026-04-01') AS N", [(1,)]),
    ("SELECT DATEDIFF(quarter, '2026-01-01', '2026-03-31') AS N", [(0,)]),
    ("SELECT DATEDIFF(m, '2026-01-31', '2026-02-01') AS N", [(1,)]),
    ("SELECT DATEDIFF(month, '2025-03-12', '2026-03-11') AS N", [(12,)]),
    ("SELECT DATEDIFF(dy, '2026-03-12 23:59', '2026-03-13 00:00') AS N", [(1,)]),
    ("SELECT DATEDIFF(dd, '2026-03-13 00:00', '2026-03-12 23:59') AS N", [(-1,)]),
    # SQL Server: weeks start on Sunday: Saturday 7 March to Sunday 8 March is 1, Sunday to Saturday 0.
    ("SELECT DATEDIFF(week, '2026-03-07', '2026-03-08') AS N", [(1,)]),
    ("SELECT DATEDIFF(wk, '2026-03-08', '2026-03-14') AS N", [(0,)]),
    ("SELECT DATEDIFF(hh, '2026-03-12 10:59:59', '2026-03-12 11:00:00') AS N", [(1,)]),
    ("SELECT DATEDIFF(mi, '2026-03-12 10:59:59', '2026-03-12 11:00:00') AS N", [(1,)]),
    ("SELECT DATEDIFF(n, '2026-03-12 10:00:00', '2026-03-12 10:00:59') AS N", [(0,)]),
    ("SELECT DATEDIFF(ss, '2026-03-12 10:00:00.999', '2026-03-12 10:00:01.000') AS N", [(1,)]),
    ("SELECT DATEDIFF(ms, '2026-03-12 10:00:00.000', '2026-03-12 10:00:00.500') AS N", [(500,)]),
    # SQL Server: Msg 535, The datediff function resulted in an overflow.
    ("SELECT DATEDIFF(ms, '2026-01-01', '2026-02-01') AS N", 535),
    ("SELECT DATEDIFF(s, '1950-01-01', '2026-01-01') AS N", 535),
    # SQL Server: 2678400000
    ("SELECT DATEDIFF_BIG(ms, '2026-01-01', '2026-02-01') AS N", [(2678400000,)]),
    # SQL Server: NULL for a NULL date; Msg 241 for a text that is no date.
    ("SELECT DATEDIFF(day, NULL, '2026-01-01') AS N", [(None,)]),
    ("SELECT DATEDIFF(day, 'kein Datum', '2026-01-01') AS N", 241),
    ("SELECT SUM(DATEDIFF(s, Ablieferung, Datum_Ende)) AS N FROM Archiv", [(57600,)]),
    # DATEADD keeps a month's end in its month.
    # SQL Server: 2026-02-28 00:00:00.000
    ("SELECT DATEADD(month, 1, '2026-01-31') AS D", [("2026-02-28 00:00:00",)]),
    ("SELECT DATEADD(yy, 1, '2024-02-29') AS D", [("2025-02-28 00:00:00",)]),
    ("SELECT DATEADD(day, -1, '2026-03-01') AS D", [("2026-02-28 00:00:00",)]),
    ("SELECT DATEADD(wk, 2, '2026-03-01') AS D", [("2026-03-15 00:00:00",)]),
    ("SELECT DATEADD(hh, 25, '2026-03-01 10:00') AS D", [("2026-03-02 11:00:00",)]),
    ("SELECT DATEADD(q, 1, '2026-11-30') AS D", [("2027-02-28 00:00:00",)]),
    # SQL Server: Msg 517, Adding a value to a 'datetime' column caused an overflow.
    ("SELECT DATEADD(year, 9000, '2026-01-01') AS D", 517),

    # HASHBYTES hashes the bytes of the type: UTF-16 for nvarchar, one byte a character for varchar.
    # SQL Server: 0x13E228567E8249FCE53337F25D7970DE3BD68AB2653424C7B8F9FD05E33CAEDF
    ("SELECT HASHBYTES('SHA2_256', N'abc') AS H",
     [(bytes.fromhex("13e228567e8249fce53337f25d7970de3bd68ab2653424c7b8f9fd05e33caedf"),)]),
    # SQL Server: 0xBA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD
    ("SELECT HASHBYTES('SHA2_256', 'abc') AS H",
     [(bytes.fromhex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),)]),
    # SQL Server: 10, 3, 3 (DATALENGTH counts trailing blanks, LEN does not).
    ("SELECT DATALENGTH(N'abc  ') AS A, DATALENGTH('abc') AS B, LEN(N'abc  ') AS C", [(10, 3, 3)]),
    # SQL Server: 4 for an int column.
    ("SELECT DATALENGTH(Maschine) AS N FROM INFO WHERE Maschine = 5", [(4,)]),

    # Transactions: a rolled-back row is gone; @@TRANCOUNT and @@ROWCOUNT as SQL Server counts.
    # SQL Server: 0
    ("BEGIN TRAN; INSERT INTO WIFI_CHECK (Maschine) VALUES ('x'); ROLLBACK; SELECT count(*) AS N FROM WIFI_CHECK",
     [(0,)]),
    # SQL Server: 1
    ("BEGIN TRANSACTION; INSERT INTO WIFI_CHECK (Maschine) VALUES ('x'); COMMIT TRANSACTION; "
     "SELECT count(*) AS N FROM WIFI_CHECK", [(1,)]),
    # SQL Server: 2, then 1 after one COMMIT; a ROLLBACK ends every level.
    ("BEGIN TRAN; BEGIN TRAN; SELECT @@TRANCOUNT AS T", [(2,)]),
    ("BEGIN TRAN; BEGIN TRAN; COMMIT; SELECT @@TRANCOUNT AS T", [(1,)]),
    ("BEGIN TRAN; BEGIN TRAN; INSERT INTO WIFI_CHECK (Maschine) VALUES ('x'); COMMIT; ROLLBACK; "
     "SELECT @@TRANCOUNT AS T, count(*) AS N FROM WIFI_CHECK", [(0, 0)]),
    # SQL Server: Msg 3902, The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.
    ("COMMIT", 3902),
    # SQL Server: Msg 3903, The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.
    ("ROLLBACK TRAN", 3903),
    # SQL Server: 2 (rows the UPDATE changed), 4 (rows the SELECT returned), 0 after SET.
    ("UPDATE INFO SET Kuerzel = 'z' WHERE Auftrag_Nr = 'FA-1'; SELECT @@ROWCOUNT AS R", [(2,)]),
    ("SELECT Maschine FROM INFO; SELECT @@ROWCOUNT AS R", [(4,)]),
    ("SELECT Maschine FROM INFO; SET NOCOUNT OFF; SELECT @@ROWCOUNT AS R", [(0,)]),
    # SQL Server: 0 after a statement that failed.
    ("SELECT Maschine FROM INFO; SELECT 1 / 0 AS X; SELECT @@ROWCOUNT AS R", [(0,)]),
    # SQL Server: 1 row affected, with INTO or without.
    ("INSERT WIFI_CHECK (Maschine) VALUES ('x')", "1 rows affected"),
    # SQL Server: 1 row affected; the row's text says so.
    ("UPDATE INFO SET Kuerzel = 'neu' WHERE Maschinen_Nr = 'b07'", "1 rows affected"),
]


class Answers(unittest.TestCase):
    def fresh_engine(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: [os.remove(os.path.join(folder, f)) for f in os.listdir(folder)]
                        and os.rmdir(folder))
        conn = sqlite3.connect(os.path.join(folder, "MDE.sqlite"))
        conn.executescript(MDE)
        conn.close()
        sqlite3.connect(os.path.join(folder, "KORVANEX.sqlite")).close()
        engine = Engine(folder, SCHEMA)
        engine.use("MDE")
        self.addCleanup(engine.close)
        return engine

    def test_answers(self):
        for tsql, expected in ANSWERS:
            with self.subTest(tsql=tsql):
                results = self.fresh_engine().run_batch(tsql)
                if isinstance(expected, RowCount):
                    self.assertEqual(len(results[-1].rows), expected.rows)
                else:
                    self.assertEqual(batch_answer(results), expected)

    def test_a_rolled_back_row_is_gone_for_other_sessions(self):
        engine = self.fresh_engine()
        engine.run_batch("BEGIN TRAN; INSERT INTO WIFI_CHECK (Maschine) VALUES ('x')")
        other = Engine(engine.folder, SCHEMA)
        other.use("MDE")
        self.addCleanup(other.close)
        self.assertEqual(batch_answer(other.run_batch("SELECT count(*) AS N FROM WIFI_CHECK")), [(0,)])
        engine.run_batch("ROLLBACK")
        self.assertEqual(batch_answer(engine.run_batch("SELECT count(*) AS N FROM WIFI_CHECK")), [(0,)])

    def test_messages_are_sql_servers(self):
        engine = self.fresh_engine()
        cases = [
            ("SELECT Maschine FROM INFO ORDER BY Maschine LIMIT 1", "Incorrect syntax near 'LIMIT'."),
            # LIMIT right after the table is taken for its alias; after an alias it is not.
            ("SELECT Maschine FROM INFO LIMIT 1", "Incorrect syntax near '1'."),
            ("SELECT i.Maschine FROM INFO i LIMIT 1", "Incorrect syntax near 'LIMIT'."),
            ("SELECT length(Kuerzel) FROM INFO", "'length' is not a recognized built-in function name."),
            ("SELECT max(1, 2)", "The max function requires 1 argument(s)."),
            ("SELECT 1 / 0 AS X", "Divide by zero error encountered."),
            ("SELECT * FROM INFO WHERE Maschine = 'C05'",
             "Conversion failed when converting the varchar value 'C05' to data type int."),
        ]
        for tsql, message in cases:
            with self.subTest(tsql=tsql):
                self.assertEqual(engine.run_batch(tsql)[-1].message, message)


if __name__ == "__main__":
    unittest.main()
