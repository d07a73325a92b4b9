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
TABLES = {name: columns for db in SCHEMA.values() for name, columns in db.items()}
DATETIME_COLUMNS = {col for columns in TABLES.values() for col, ctype in columns.items() if ctype.name == "datetime"}


def read(tsql, long_params=frozenset()):
    """The SQLite text of the one statement in tsql, or the number of SQL Server's error."""
    try:
        stmts = split_statements(tokenize(tsql))
        if len(stmts) != 1:
            return f"{len(stmts)} statements"
        return rewrite(stmts[0], set(long_params), DATETIME_COLUMNS, TABLES).sql
    except SqlError as err:
        return err.number


# (T-SQL, SQLite text or error number); the comment above a row is SQL Server's answer.
READINGS = [
    # The newest log entry of an order: TOP (1), text keys compared by the collation (case and
    # trailing blanks ignored), date-times ordered by value.
    # SQL Server: one row, 'fa-100 ' matches 'FA-100', '2026-03-12 10:00' before '...09:00'.
    ("SELECT TOP (1) * FROM Stoergruende_Protokoll WHERE FA_NR = @P1 AND FA_NR <> '1' AND Maschine = @P2 "
     "ORDER BY Start DESC, sql_id DESC",
     "SELECT * FROM Stoergruende_Protokoll WHERE FA_NR COLLATE TSQL_CI = :p1 AND FA_NR COLLATE TSQL_CI != '1' "
     "AND Maschine COLLATE TSQL_CI = :p2 ORDER BY tsql_dt(Start) DESC , sql_id COLLATE TSQL_CI DESC LIMIT 1"),
    # SQL Server: TOP without parentheses is the same TOP.
    ("SELECT TOP 2 * FROM Archiv WHERE Auftrag_Nr = @P1 ORDER BY Ablieferung DESC",
     "SELECT * FROM Archiv WHERE Auftrag_Nr COLLATE TSQL_CI = :p1 ORDER BY tsql_dt(Ablieferung) DESC LIMIT 2"),
    # SQL Server: len() counts without trailing blanks, NULL stays NULL; 'a08' sorts before 'B07'.
    ("SELECT Maschinen_Nr, Maschinengruppe FROM INFO WHERE len(IP_Adresse) > 0 ORDER BY Maschinen_Nr",
     "SELECT Maschinen_Nr , Maschinengruppe FROM INFO WHERE tsql_len (IP_Adresse) COLLATE TSQL_CI > 0 "
     "ORDER BY Maschinen_Nr COLLATE TSQL_CI"),
    # SQL Server: DATEDIFF(s, ...) counts second boundaries; Msg 535 beyond int.
    ("SELECT SUM(DATEDIFF(s, Ablieferung, Datum_Ende)) AS Dauer FROM Archiv WHERE Auftrag_Nr = @P1",
     "SELECT SUM (tsql_datediff ('second' , Ablieferung , Datum_Ende , 0)) AS Dauer FROM Archiv "
     "WHERE Auftrag_Nr COLLATE TSQL_CI = :p1"),
    # SQL Server: 'm ' = 'M', Starttermin < @P2 by value whatever the stored text form.
    ("SELECT * FROM Wartungen WHERE Nummer = @P1 AND Wartungstyp = 'M' AND abgeschlossen = 0 "
     "AND Starttermin < @P2 ORDER BY abgeschlossen, Starttermin",
     "SELECT * FROM Wartungen WHERE Nummer COLLATE TSQL_CI = :p1 AND Wartungstyp COLLATE TSQL_CI = 'M' "
     "AND abgeschlossen COLLATE TSQL_CI = 0 AND tsql_dt(Starttermin) < tsql_dt(:p2) "
     "ORDER BY abgeschlossen COLLATE TSQL_CI , tsql_dt(Starttermin)"),
    # SQL Server: dbo. is the default schema, N'' a Unicode literal.
    ("SELECT * FROM dbo.INFO WHERE Maschinen_Nr = N'C05'",
     "SELECT * FROM INFO WHERE Maschinen_Nr COLLATE TSQL_CI = 'C05'"),
    # SQL Server: ISNULL gives the second value for NULL.
    ("SELECT ISNULL(Kuerzel, '') AS K FROM INFO", "SELECT ifnull (Kuerzel , '') AS K FROM INFO"),
    ("SELECT CAST(V_Message AS nvarchar(max)) AS M FROM email_server",
     "SELECT CAST (V_Message AS nvarchar) AS M FROM email_server"),
    # SQL Server: (1 row affected); INTO may be left out.
    ("INSERT email_server (Empfaenger) VALUES (@P1)", "INSERT INTO email_server (Empfaenger) VALUES (:p1)"),
    ("INSERT INTO WIFI_CHECK (Datum, Maschine, Status, Aufruf) VALUES (@P1, @P2, @P3, @P4)",
     "INSERT INTO WIFI_CHECK (Datum , Maschine , Status , Aufruf) VALUES (:p1 , :p2 , :p3 , :p4)"),
    ("UPDATE email_server SET Empfaenger = @P1 WHERE sql_id = 123",
     "UPDATE email_server SET Empfaenger = :p1 WHERE sql_id COLLATE TSQL_CI = 123"),
    # SQL Server: the server's local time as datetime.
    ("SELECT GETDATE() AS Jetzt", "SELECT tsql_getdate () AS Jetzt"),
    # SQL Server: ODBC's ? markers arrive as @P1...; a bare ? is kept for SQLite.
    ("SELECT * FROM Mitarbeiter WHERE PIN = ?", "SELECT * FROM Mitarbeiter WHERE PIN COLLATE TSQL_CI = ?"),
    # SQL Server: Msg 102, Incorrect syntax near '|'.
    ("SELECT 'a' || 'b'", 102),
    # SQL Server: Msg 402, the data types ntext and nvarchar are incompatible in the equal to operator.
    ("SELECT * FROM email_server WHERE V_Message = @P1", 402, {"p1"}),
    # SQL Server: [dbo].[INFO] is dbo.INFO.
    ("SELECT Maschine FROM [dbo].[INFO]", 'SELECT Maschine FROM "INFO"'),

    # SQLite's own syntax and functions, which SQL Server refuses before it runs anything.
    # SQL Server: Msg 102, Incorrect syntax near '1' (LIMIT is taken for the table's alias).
    ("SELECT Maschine FROM INFO LIMIT 1", 102),
    # SQL Server: Msg 102, Incorrect syntax near 'LIMIT'.
    ("SELECT Maschine FROM INFO ORDER BY Maschine LIMIT 1", 102),
    # SQL Server: Msg 195, 'length' is not a recognized built-in function name.
    ("SELECT length(Maschinen_Nr) FROM INFO", 195),
    # SQL Server: Msg 195, 'julianday' is not a recognized built-in function name.
    ("SELECT * FROM Archiv ORDER BY julianday(Ablieferung)", 195),
    ("SELECT ifnull(Kuerzel, '') AS K FROM INFO", 195),
    ("SELECT strftime('%s', Ablieferung) FROM Archiv", 195),
    # SQL Server: Msg 102, Incorrect syntax near '|'.
    ("SELECT Maschinen_Nr || 'x' FROM INFO", 102),
    # SQL Server: Msg 174, The max function requires 1 argument(s).
    ("SELECT max(Zaehler_Prod, Schrott) FROM INFO", 174),
    # SQL Server 2016-2019: Msg 174, The rtrim function requires 1 argument(s). (2022 takes a
    # second argument, the characters to trim; the server answers as 2019.)
    ("SELECT * FROM INFO WHERE rtrim(Maschinen_Nr, ' ') = 'C05'", 174),
    # SQL Server: Msg 155, 'fortnight' is not a recognized datediff option.
    ("SELECT DATEDIFF(fortnight, Start, Ende) FROM Stoergruende_Protokoll", 155),
    ("SELECT DATEADD(fortnight, 1, Start) FROM Stoergruende_Protokoll", 155),
    # SQL Server: Msg 245, Conversion failed when converting the varchar value 'C05' to data type int.
    ("SELECT * FROM INFO WHERE Maschine = 'C05'", 245),
    # SQL Server: '5' converts to 5; the row of machine 5.
    ("SELECT * FROM INFO WHERE Maschine = N'5'", "SELECT * FROM INFO WHERE Maschine COLLATE TSQL_CI = '5'"),

    # What SQLite would read otherwise, made into calls of the server's functions.
    # SQL Server: LIKE with [ ] classes, case ignored, the value's trailing blanks ignored.
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr LIKE 'C[0-9]%'",
     "SELECT Maschine FROM INFO WHERE tsql_like (Maschinen_Nr , 'C[0-9]%')"),
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr NOT LIKE 'C!_%' ESCAPE '!'",
     "SELECT Maschine FROM INFO WHERE NOT tsql_like (Maschinen_Nr , 'C!_%' , '!')"),
    # SQL Server: Msg 8134, Divide by zero error encountered (when Zeit_Prod is 0).
    ("SELECT Zaehler_Prod / Zeit_Prod AS R FROM INFO",
     "SELECT Zaehler_Prod / tsql_nz (Zeit_Prod) AS R FROM INFO"),
    ("SELECT Zaehler_Prod % (Zeit_Prod - 1) AS R FROM INFO",
     "SELECT Zaehler_Prod % tsql_nz ((Zeit_Prod - 1)) AS R FROM INFO"),
    # SQL Server: IN and BETWEEN compare under the collation.
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr NOT IN ('C05', 'C06')",
     "SELECT Maschine FROM INFO WHERE Maschinen_Nr COLLATE TSQL_CI NOT IN ('C05' , 'C06')"),
    ("SELECT Maschine FROM INFO WHERE Maschinen_Nr BETWEEN 'a' AND 'c'",
     "SELECT Maschine FROM INFO WHERE Maschinen_Nr COLLATE TSQL_CI BETWEEN 'a' AND 'c'"),
    # SQL Server: 'FA-1' and 'fa-1 ' are one group, and one row of a DISTINCT.
    ("SELECT Auftrag_Nr, count(*) AS N FROM Archiv GROUP BY Auftrag_Nr",
     "SELECT Auftrag_Nr , count (*) AS N FROM Archiv GROUP BY Auftrag_Nr COLLATE TSQL_CI"),
    ("SELECT DISTINCT Auftrag_Nr FROM Archiv",
     'SELECT DISTINCT Auftrag_Nr COLLATE TSQL_CI AS "Auftrag_Nr" FROM Archiv'),
    ("SELECT CASE Kuerzel WHEN 'ab' THEN 1 ELSE 0 END AS K FROM INFO",
     "SELECT CASE Kuerzel COLLATE TSQL_CI WHEN 'ab' THEN 1 ELSE 0 END AS K FROM INFO"),
    ("SELECT max(Maschinen_Nr) AS M FROM INFO", "SELECT max (Maschinen_Nr COLLATE TSQL_CI) AS M FROM INFO"),
    # SQL Server: every date part; DATEDIFF_BIG counts in bigint.
    ("SELECT DATEDIFF(wk, Start, Ende) AS W FROM Stoergruende_Protokoll",
     "SELECT tsql_datediff ('week' , Start , Ende , 0) AS W FROM Stoergruende_Protokoll"),
    ("SELECT DATEDIFF_BIG(ms, Start, Ende) AS W FROM Stoergruende_Protokoll",
     "SELECT tsql_datediff ('millisecond' , Start , Ende , 1) AS W FROM Stoergruende_Protokoll"),
    ("SELECT DATEADD(mm, 1, Start) AS D FROM Stoergruende_Protokoll",
     "SELECT tsql_dateadd ('month' , 1 , Start) AS D FROM Stoergruende_Protokoll"),
    # SQL Server: the bytes of an nvarchar are UTF-16, of a varchar one a character.
    ("SELECT HASHBYTES('SHA2_256', V_Message) AS H FROM email_server",
     "SELECT tsql_hashbytes ('SHA2_256' , V_Message , 'n') AS H FROM email_server"),
    ("SELECT DATALENGTH('abc') AS N", "SELECT tsql_datalength ('abc' , 'v') AS N"),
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
