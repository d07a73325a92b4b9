"""The TDS test server's reading of T-SQL: T-SQL in, the SQLite text it runs (or SQL Server's
error number) out. Beside each row, what SQL Server 2019 (Latin1_General_CI_AS, default
settings) answers to the T-SQL, which the SQLite text has to match when it runs."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from tdsserver.errors import SqlError  # noqa: E402
from tdsserver.schema import parse_schema  # noqa: E402
from tdsserver.tsql import rewrite, split_statements, tokenize  # noqa: E402

SCHEMA = parse_schema(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "database",
                                   "schema_mssql.sql"))
DATETIME_COLUMNS = {col for db in SCHEMA.values() for table in db.values()
                    for col, ctype in table.items() if ctype.name == "datetime"}


def read(tsql, long_params=frozenset()):
    """The SQLite text of the one statement in tsql, or the number of SQL Server's error."""
    try:
        stmts = split_statements(tokenize(tsql))
        if len(stmts) != 1:
            return f"{len(stmts)} statements"
        return rewrite(stmts[0], set(long_params), DATETIME_COLUMNS).sql
    except SqlError as err:
        return err.number


# (T-SQL, SQLite text or error number); the comment above a row is SQL Server's answer.
READINGS = [
    # The newest log entry of an order: TOP (1), text keys compared by the collation (case and
    # trailing blanks ignored), date-times ordered by value.
    # SQL Server: one row, 'fa-100 ' matches 'FA-100', '2026-03-12 10:00' before '...09:00'.
    ("SELECT TOP (1) * FROM Stoergruende_Protokoll WHERE FA_NR = @P1 AND FA_NR <> '1' AND Maschine = @P2 "
     "ORDER BY Start DESC, sql_id DESC",
     "SELECT * FROM Stoergruende_Protokoll WHERE FA_NR = :p1 COLLATE TSQL_CI AND FA_NR != '1' COLLATE TSQL_CI "
     "AND Maschine = :p2 COLLATE TSQL_CI ORDER BY tsql_dt(Start) DESC , sql_id COLLATE TSQL_CI DESC LIMIT 1"),
    # SQL Server: TOP without parentheses is the same TOP.
    ("SELECT TOP 2 * FROM Archiv WHERE Auftrag_Nr = @P1 ORDER BY Ablieferung DESC",
     "SELECT * FROM Archiv WHERE Auftrag_Nr = :p1 COLLATE TSQL_CI ORDER BY tsql_dt(Ablieferung) DESC LIMIT 2"),
    # SQL Server: len() counts without trailing blanks, NULL stays NULL; 'a08' sorts before 'B07'.
    ("SELECT Maschinen_Nr, Maschinengruppe FROM INFO WHERE len(IP_Adresse) > 0 ORDER BY Maschinen_Nr",
     "SELECT Maschinen_Nr , Maschinengruppe FROM INFO WHERE tsql_len (IP_Adresse) > 0 COLLATE TSQL_CI "
     "ORDER BY Maschinen_Nr COLLATE TSQL_CI"),
    # SQL Server: DATEDIFF(s, ...) counts second boundaries; Msg 535 beyond int.
    ("SELECT SUM(DATEDIFF(s, Ablieferung, Datum_Ende)) AS Dauer FROM Archiv WHERE Auftrag_Nr = @P1",
     "SELECT SUM (tsql_datediff ('s' , Ablieferung , Datum_Ende)) AS Dauer FROM Archiv "
     "WHERE Auftrag_Nr = :p1 COLLATE TSQL_CI"),
    # SQL Server: 'm ' = 'M', Starttermin < @P2 by value whatever the stored text form.
    ("SELECT * FROM Wartungen WHERE Nummer = @P1 AND Wartungstyp = 'M' AND abgeschlossen = 0 "
     "AND Starttermin < @P2 ORDER BY abgeschlossen, Starttermin",
     "SELECT * FROM Wartungen WHERE Nummer = :p1 COLLATE TSQL_CI AND Wartungstyp = 'M' COLLATE TSQL_CI "
     "AND abgeschlossen = 0 COLLATE TSQL_CI AND tsql_dt(Starttermin) < tsql_dt(:p2) "
     "ORDER BY abgeschlossen COLLATE TSQL_CI , tsql_dt(Starttermin)"),
    # SQL Server: dbo. is the default schema, N'' a Unicode literal.
    ("SELECT * FROM dbo.INFO WHERE Maschinen_Nr = N'C05'",
     "SELECT * FROM INFO WHERE Maschinen_Nr = 'C05' COLLATE TSQL_CI"),
    # SQL Server: ISNULL gives the second value for NULL.
    ("SELECT ISNULL(Kuerzel, '') AS K FROM INFO", "SELECT ifnull (Kuerzel , '') AS K FROM INFO"),
    ("SELECT CAST(V_Message AS nvarchar(max)) AS M FROM email_server",
     "SELECT CAST (V_Message AS nvarchar) AS M FROM email_server"),
    # SQL Server: (1 row affected).
    ("INSERT INTO WIFI_CHECK (Datum, Maschine, Status, Aufruf) VALUES (@P1, @P2, @P3, @P4)",
     "INSERT INTO WIFI_CHECK (Datum , Maschine , Status , Aufruf) VALUES (:p1 , :p2 , :p3 , :p4)"),
    ("UPDATE email_server SET Empfaenger = @P1 WHERE sql_id = 123",
     "UPDATE email_server SET Empfaenger = :p1 WHERE sql_id = 123 COLLATE TSQL_CI"),
    # SQL Server: the server's local time as datetime.
    ("SELECT GETDATE() AS Jetzt", "SELECT tsql_getdate () AS Jetzt"),
    # SQL Server: ODBC's ? markers arrive as @P1...; a bare ? is kept for SQLite.
    ("SELECT * FROM Mitarbeiter WHERE PIN = ?", "SELECT * FROM Mitarbeiter WHERE PIN = ? COLLATE TSQL_CI"),
    # SQL Server: Msg 102, Incorrect syntax near '|'.
    ("SELECT 'a' || 'b'", 102),
    # SQL Server: Msg 402, the data types ntext and nvarchar are incompatible in the equal to operator.
    ("SELECT * FROM email_server WHERE V_Message = @P1", 402, {"p1"}),
]


class TsqlReading(unittest.TestCase):
    def test_readings(self):
        for row in READINGS:
            tsql, expected = row[0], row[1]
            long_params = row[2] if len(row) > 2 else frozenset()
            with self.subTest(tsql=tsql):
                self.assertEqual(read(tsql, long_params), expected)


if __name__ == "__main__":
    unittest.main()
