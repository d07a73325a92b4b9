"""What a session runs, without the wire: the databases, the session's settings and
transaction, one statement at a time. Tests drive it directly."""

import datetime as dt
import os
import re
import sqlite3

from .errors import SqlError
from .protocol import OutColumn, text_of
from .schema import ColType
from .sqlfunctions import INT32_MAX, INT32_MIN, FunctionFailed, Functions, iso_text, parse_stored_datetime, \
    parse_text_datetime
from .tsql import rewrite, split_statements, tokenize, unquote

TRANSACTION_WORDS = ("TRAN", "TRANSACTION", "WORK")


class Result:
    """One statement's answer: a result set (columns, rows), a row count, or neither."""

    def __init__(self, columns=None, rows=None, count=None, env=None):
        self.columns, self.rows, self.count = columns, rows, count
        self.env = env or []      # ("database", new, old) / ("begin", descriptor) / ("commit"|"rollback", descriptor)


class Engine:
    def __init__(self, folder, schema):
        self.folder, self.schema = folder, schema
        self.db_name = "MDE"
        self.conn = None
        self.dateformat = "mdy"
        self.nocount = False
        self.identity = None
        self.trancount = 0
        self.rowcount = 0
        self.lock_timeout = -1      # milliseconds; -1 waits as long as the lock is held
        self.pending_error = None
        self.functions = Functions(self)
        self.next_descriptor = 1

    def forced_nocount(self):
        return False

    def before_statement(self, rw):
        """Called before a statement touches its tables (the session waits for blocked ones)."""

    def after_write(self, rw):
        """Called after an INSERT, UPDATE or DELETE was written and, outside a transaction, committed."""

    def close(self):
        if self.conn is not None:
            self.conn.close()  # an open transaction is rolled back, as when a client goes away
            self.conn = None

    def use(self, name):
        files = {"mde": "MDE.sqlite", "korvanex": "KORVANEX.sqlite"}
        key = name.strip("[]").lower()
        path = os.path.join(self.folder, files.get(key, name + ".sqlite"))
        if key not in files or not os.path.isfile(path):
            raise SqlError(4060, f"Cannot open database \"{name}\" requested by the login. The login failed.", 11)
        if self.trancount:
            # SQL Server allows it; this server keeps one SQLite connection, and so one database,
            # per transaction.
            raise SqlError(50000, "USE inside a transaction is beyond this test server.")
        self.close()
        conn = sqlite3.connect(path, isolation_level=None, check_same_thread=False, timeout=10)
        # A transient index of a join is built without our collation and then misses rows.
        conn.execute("PRAGMA automatic_index = OFF")
        self.functions.register(conn)
        self.conn = conn
        self.db_name = {"mde": "MDE", "korvanex": "KORVANEX"}[key]

    def run_batch(self, sql, params=None, types=None):
        """Every statement of sql: a Result or the SqlError it failed with, as a batch goes on after one."""
        out = []
        for toks in split_statements(tokenize(sql)):
            try:
                out.append(self.execute(toks, params or {}, types or {}))
            except SqlError as err:
                out.append(err)
        return out

    def execute(self, toks, params, types):
        try:
            return self.execute_counted(toks, params, types)
        except SqlError:
            self.rowcount = 0
            raise

    def execute_counted(self, toks, params, types):
        if not toks:
            return Result()
        head = toks[0].up
        words = [t.up for t in toks]
        if head == "SET":
            self.rowcount = 0
            if len(words) >= 3 and words[1] == "DATEFORMAT":
                fmt = toks[2].text.lower()
                if fmt not in ("dmy", "mdy", "ymd", "ydm", "myd", "dym"):
                    raise SqlError(1015, "An invalid parameter or option was specified for procedure 'SET DATEFORMAT'.")
                self.dateformat = fmt
            elif len(words) >= 3 and words[1] == "NOCOUNT":
                self.nocount = words[2] == "ON" or self.forced_nocount()
            elif len(words) >= 3 and words[1] == "LOCK_TIMEOUT":
                text = "".join(t.text for t in toks[2:])
                if not re.fullmatch(r"-?\d+", text):
                    raise SqlError(102, f"Incorrect syntax near '{toks[2].text}'.", 15)
                self.lock_timeout = int(text)
            return Result()
        if head == "USE" and len(toks) >= 2:
            old = self.db_name
            self.use(unquote(toks[1].text))
            self.rowcount = 0
            return Result(env=[("database", self.db_name, old)])
        if head == "BEGIN" and len(words) >= 2 and words[1] in TRANSACTION_WORDS:
            return self.begin()
        if head in ("COMMIT", "ROLLBACK") and (len(words) == 1 or words[1] in TRANSACTION_WORDS):
            return self.commit() if head == "COMMIT" else self.rollback()
        if head in ("BEGIN", "END", "IF"):
            return Result()
        if head == "SELECT" and any(t.kind == "param" and t.text.startswith("@@") for t in toks) \
                and not any(t.up == "FROM" for t in toks):
            return self.select_globals(toks)
        return self.run_statement(toks, params, types)

    # -- transactions --

    def begin(self):
        self.rowcount = 0
        self.trancount += 1
        if self.trancount > 1:
            return Result()
        self.conn.execute("BEGIN")
        self.descriptor = self.next_descriptor.to_bytes(8, "little")
        self.next_descriptor += 1
        return Result(env=[("begin", self.descriptor)])

    def commit(self):
        if self.trancount == 0:
            raise SqlError(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.")
        self.rowcount = 0
        self.trancount -= 1
        if self.trancount > 0:
            return Result()
        self.conn.execute("COMMIT")
        return Result(env=[("commit", self.descriptor)])

    def rollback(self):
        if self.trancount == 0:
            raise SqlError(3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.")
        self.trancount = 0
        self.conn.execute("ROLLBACK")
        return Result(env=[("rollback", self.descriptor)])

    def globals(self):
        return {"g_spid": 51, "g_trancount": self.trancount, "g_rowcount": self.rowcount,
                "g_identity": self.identity, "g_version": "Microsoft SQL Server (test double)"}

    def select_globals(self, toks):
        values = {"@@" + k[2:].upper(): v for k, v in self.globals().items()}
        cols, row = [], []
        for k, t in enumerate(toks):
            if t.kind == "param" and t.up in values:
                v = values[t.up]
                alias = toks[k + 2].text if k + 2 < len(toks) and toks[k + 1].up == "AS" else ""
                cols.append(OutColumn(unquote(alias), ColType("int") if isinstance(v, int) or v is None
                                      else ColType("nvarchar", 128)))
                row.append(v)
        self.rowcount = 1
        return Result(cols, [row], 1)

    # -- statements on the tables --

    def tables(self):
        return self.schema.get(self.db_name.lower(), {})

    def table_columns(self, table):
        return self.tables().get(table, {})

    def run_statement(self, toks, params, types):
        long_params = {k for k, v in types.items() if v.split("(")[0] in ("text", "ntext", "image")}
        dt_cols = {col for table in self.tables().values() for col, ctype in table.items()
                   if ctype.name == "datetime"}
        rw = rewrite(toks, long_params, dt_cols, self.tables(), types)
        bound = dict(params)
        bound.update(self.globals())
        self.check_assignments(rw, bound, types)
        self.check_int_params(rw, bound, types)
        if rw.kind == "insert":
            self.check_explicit_identity(rw)
        for k, v in list(bound.items()):
            if isinstance(v, dt.datetime):
                bound[k] = iso_text(v)
        self.before_statement(rw)
        writes = rw.kind in ("insert", "update", "delete")
        if writes:
            # A statement that fails after SQLite ran it leaves nothing behind, as on SQL Server.
            self.conn.execute("SAVEPOINT tsql_statement")
        try:
            self.pending_error = None
            try:
                cur = self.conn.execute(rw.sql, bound)
                rows = cur.fetchall() if cur.description is not None else None
            except sqlite3.Error as exc:
                raise self.sql_error_from(exc, rw.sql)
            if rw.kind == "insert":
                self.check_identity(rw, cur.lastrowid)
            if rows is not None:
                names = [d[0] for d in cur.description]
                columns = self.result_columns(rw, names, rows)
        except SqlError:
            if writes:
                self.conn.execute("ROLLBACK TO tsql_statement")
                self.conn.execute("RELEASE tsql_statement")
            raise
        if writes:
            self.conn.execute("RELEASE tsql_statement")
        if rows is None:
            count = cur.rowcount if cur.rowcount is not None and cur.rowcount >= 0 else 0
            if rw.kind == "insert":
                self.identity = cur.lastrowid
            self.rowcount = count
            if writes:
                self.after_write(rw)
            return Result(count=count)
        self.rowcount = len(rows)
        return Result(columns, rows, len(rows))

    def check_explicit_identity(self, rw):
        for col in rw.insert_columns:
            ctype = self.table_columns(rw.table).get(col)
            if ctype is not None and ctype.identity:
                raise SqlError(544, f"Cannot insert explicit value for identity column in table "
                                    f"'{rw.table_names[0]}' when IDENTITY_INSERT is set to OFF.")

    def check_identity(self, rw, rowid):
        for col, ctype in self.table_columns(rw.table).items():
            if ctype.identity and ctype.name == "int" and rowid is not None and rowid > INT32_MAX:
                raise SqlError(8115, "Arithmetic overflow error converting IDENTITY to data type int.")

    def check_int_params(self, rw, bound, types):
        """A text parameter compared with an int column is converted, as SQL Server converts it."""
        for pname, typename in rw.int_params.items():
            v = bound.get(pname)
            if isinstance(v, str) and not re.fullmatch(r"\s*[+-]?\d+\s*", v):
                kind = (types.get(pname) or "nvarchar").split("(")[0]
                raise SqlError(245, f"Conversion failed when converting the {kind} value '{v}' to data type "
                                    f"{typename}.")

    def check_assignments(self, rw, bound, types=None):
        """Text into date-time columns under the session's DATEFORMAT; too long texts refused;
        numbers into int columns converted and range-checked."""
        if not rw.table:
            return
        columns = self.table_columns(rw.table)
        for pname, col in rw.assign.items():
            ctype = columns.get(col)
            if ctype is None or pname not in bound:
                continue
            v = bound[pname]
            if ctype.name == "datetime" and isinstance(v, str):
                d = parse_text_datetime(v, self.dateformat)
                if d is None:
                    raise SqlError(241, "Conversion failed when converting date and/or time from character string.")
                bound[pname] = iso_text(d)
            elif ctype.name == "nvarchar" and ctype.length is not None and isinstance(v, str) \
                    and len(v.rstrip(" ")) > ctype.length:
                raise SqlError(2628, f"String or binary data would be truncated in table "
                                     f"'{self.db_name}.dbo.{rw.table_names[0]}', column '{col}'. "
                                     f"Truncated value: '{v[:ctype.length]}'.", 16, 1)
            elif ctype.name == "int" and isinstance(v, str):
                if not re.fullmatch(r"\s*[+-]?\d+\s*", v):
                    kind = ((types or {}).get(pname) or "nvarchar").split("(")[0]
                    raise SqlError(245, f"Conversion failed when converting the {kind} value '{v}' to data "
                                        f"type int.")
                v = bound[pname] = int(v)
            if ctype.name == "int" and isinstance(v, int) and not INT32_MIN <= v <= INT32_MAX:
                raise SqlError(8115, "Arithmetic overflow error converting expression to data type int.")

    def result_columns(self, rw, names, rows):
        lookup = {}
        for table in rw.tables:
            for col, ctype in self.table_columns(table).items():
                lookup.setdefault(col, ctype)
        out = []
        for k, name in enumerate(names):
            key = name.lower()
            source = rw.aliases.get(key, key)
            agg = ""
            if ":" in source and not source.startswith("#arith:"):
                agg, source = source.split(":", 1)
            if source.startswith("#arith:"):
                operands = source[len("#arith:"):].split(",")
                types = [lookup.get(o).name if lookup.get(o) is not None else o for o in operands if o]
                ctype = ColType("int") if types and all(t in ("int", "bit") for t in types) else None
                overflow_agg = "arith"
            else:
                ctype = ColType("int") if source == "#int" else lookup.get(source) if source else None
                overflow_agg = agg
            if agg in ("count", "int"):
                ctype = ColType("int")
            elif agg in ("bigint", "datetime", "varbinary"):
                ctype = ColType(agg)
            elif agg in ("sum", "avg") and ctype is not None and ctype.name not in ("int", "bigint", "float"):
                ctype = None
            if ctype is None:
                ctype = type_from_values([row[k] for row in rows])
            if ctype.name == "int" and any(isinstance(row[k], int) and not INT32_MIN <= row[k] <= INT32_MAX
                                           for row in rows):
                if overflow_agg in ("sum", "arith", "int", "count"):
                    raise SqlError(8115, "Arithmetic overflow error converting expression to data type int.")
                ctype = ColType("bigint")
            if ctype.name == "datetime" and any(
                    row[k] is not None and str(row[k]).strip() != "" and parse_stored_datetime(row[k]) is None
                    for row in rows):
                # A file made by other tools may hold text no date-time column could: the
                # column is then what it really is, text. An empty text reads as NULL.
                ctype = ColType("nvarchar", None)
            if ctype.name == "nvarchar" and ctype.length is not None and any(
                    row[k] is not None and len(text_of(row[k])) > ctype.length for row in rows):
                ctype = ColType("nvarchar", None)
            if ctype.name == "nvarchar" and ctype.length is None and agg:
                ctype = ColType("nvarchar", 4000)
            out.append(OutColumn(name, ctype))
        return out

    def sql_error_from(self, exc, sql):
        if self.pending_error is not None:
            err, self.pending_error = self.pending_error, None
            return err
        text = str(exc)
        m = re.match(r"no such table: (?:\w+\.)?(\w+)", text)
        if m:
            return SqlError(208, f"Invalid object name '{m.group(1)}'.")
        m = re.match(r"no such column: (\S+)", text)
        if m:
            return SqlError(207, f"Invalid column name '{m.group(1).split('.')[-1]}'.")
        m = re.match(r"no such function: (\S+)", text)
        if m:
            return SqlError(195, f"'{m.group(1)}' is not a recognized built-in function name.", 15, 10)
        if "database is locked" in text:
            return SqlError(1222, "Lock request time out period exceeded.", 16, 51)
        if "integer overflow" in text:
            return SqlError(8115, "Arithmetic overflow error converting expression to data type int.")
        if "syntax error" in text:
            return SqlError(102, f"Incorrect syntax ({text}).", 15)
        return SqlError(50000, text)


def type_from_values(values):
    kinds = {type(v) for v in values if v is not None}
    if kinds <= {int, bool} and kinds:
        return ColType("bigint") if any(not INT32_MIN <= v <= INT32_MAX for v in values if v is not None) \
            else ColType("int")
    if kinds <= {int, float} and kinds:
        return ColType("float")
    if kinds == {bytes}:
        return ColType("varbinary")
    longest = max((len(text_of(v)) for v in values if v is not None), default=0)
    return ColType("nvarchar", None if longest > 4000 else 4000)


__all__ = ["Engine", "Result", "FunctionFailed"]
