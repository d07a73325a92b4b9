"""T-SQL as the terminal sends it, read and written out as SQLite."""

import re

from .errors import SqlError
from .sqlfunctions import DATEPARTS

TOKEN_RE = re.compile(r"""
    (?P<ws>\s+)
  | (?P<comment>--[^\n]*|/\*.*?\*/)
  | (?P<string>N?'(?:[^']|'')*')
  | (?P<bracket>\[[^\]]*\])
  | (?P<quoted>"[^"]*")
  | (?P<number>\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)
  | (?P<param>@@?\w+|\?)
  | (?P<word>[A-Za-z_\u00C0-\uFFFF][\w\u00C0-\uFFFF]*)
  | (?P<op><>|!=|<=|>=|[=<>(),.;*+\-/%|&^~])
""", re.VERBOSE | re.DOTALL)

COMPARISONS = {"=", "<>", "!=", "<", ">", "<=", ">="}


class Tok:
    __slots__ = ("kind", "text")

    def __init__(self, kind, text):
        self.kind, self.text = kind, text

    @property
    def up(self):
        return self.text.upper()

    def __repr__(self):
        return self.text


def tokenize(sql):
    toks, pos = [], 0
    while pos < len(sql):
        m = TOKEN_RE.match(sql, pos)
        if not m:
            raise SqlError(102, f"Incorrect syntax near '{sql[pos:pos + 10]}'.", 15)
        pos = m.end()
        kind = m.lastgroup
        if kind in ("ws", "comment"):
            continue
        toks.append(Tok(kind, m.group()))
    return toks


def split_statements(toks):
    """Statements of a batch: split at ';' and in front of a SET/USE/SELECT/INSERT/UPDATE that
    follows a session statement (T-SQL needs no separator between them)."""
    stmts, cur = [], []
    for t in toks:
        if t.text == ";":
            if cur:
                stmts.append(cur)
            cur = []
            continue
        if cur and cur[0].up in ("SET", "USE") and t.kind == "word" \
                and t.up in ("SET", "USE", "SELECT", "INSERT", "UPDATE", "DELETE", "IF", "BEGIN", "COMMIT"):
            stmts.append(cur)
            cur = []
        cur.append(t)
    if cur:
        stmts.append(cur)
    return stmts


def operand_end(toks, i):
    """Index after a simple operand starting at i (name, name.name, parameter, literal), or None."""
    if i >= len(toks):
        return None
    t = toks[i]
    if t.kind in ("param", "string", "number"):
        return i + 1
    if t.text == "-" and i + 1 < len(toks) and toks[i + 1].kind == "number":
        return i + 2
    if t.kind in ("word", "bracket", "quoted"):
        j = i + 1
        while j + 1 < len(toks) and toks[j].text == "." and toks[j + 1].kind in ("word", "bracket", "quoted"):
            j += 2
        if j < len(toks) and toks[j].text == "(":
            return None  # a function call
        return j
    return None


class Rewritten:
    def __init__(self):
        self.sql = ""
        self.kind = ""                # select, insert, update, delete, other
        self.table = None             # the target of INSERT/UPDATE/DELETE, lower-case
        self.assign = {}              # parameter name (lower, without @) -> target column
        self.aliases = {}             # result column (lower) -> source column (lower)
        self.tables = []              # tables named in the statement (lower)
        self.table_names = []         # the same as written
        self.insert_columns = []      # INSERT INTO t (c1, c2): the columns named (lower)
        self.int_params = {}          # parameter name -> int type of the column it is compared with


# T-SQL's built-in functions the server knows, with the number of arguments each takes
# (None: any number from the first on). A name SQL Server does not know fails with 195.
TSQL_FUNCTIONS = {
    "abs": (1, 1), "avg": (1, 1), "cast": (1, 1), "ceiling": (1, 1), "charindex": (2, 3), "coalesce": (2, None),
    "concat": (2, None), "convert": (2, 3), "count": (1, 1), "count_big": (1, 1), "datalength": (1, 1),
    "dateadd": (3, 3), "datediff": (3, 3), "datediff_big": (3, 3), "datepart": (2, 2), "day": (1, 1),
    "db_name": (0, 1), "floor": (1, 1), "getdate": (0, 0), "hashbytes": (2, 2), "iif": (3, 3),
    "isnull": (2, 2), "left": (2, 2), "len": (1, 1), "lower": (1, 1), "ltrim": (1, 1), "max": (1, 1),
    "min": (1, 1), "month": (1, 1), "newid": (0, 0), "nullif": (2, 2), "object_id": (1, 2),
    "replace": (3, 3), "replicate": (2, 2), "right": (2, 2), "round": (2, 3), "row_number": (0, 0),
    "rtrim": (1, 1), "scope_identity": (0, 0), "space": (1, 1), "substring": (3, 3), "sum": (1, 1),
    "sysdatetime": (0, 0), "trim": (1, 1), "upper": (1, 1), "year": (1, 1),
}
# Words that stand before "(" without being a function call.
NOT_CALLS = {"SELECT", "IN", "VALUES", "EXISTS", "AS", "ON", "AND", "OR", "NOT", "WHERE", "FROM", "JOIN",
             "INTO", "TOP", "OVER", "BY", "WHEN", "THEN", "ELSE", "CASE", "SET", "UPDATE", "TABLE", "KEY",
             "IDENTITY", "ALL", "ANY", "SOME", "UNION", "EXCEPT", "INTERSECT", "HAVING", "WITH", "RETURN",
             "IF", "WHILE", "NVARCHAR", "VARCHAR", "CHAR", "NCHAR", "VARBINARY", "BINARY", "DECIMAL", "NUMERIC",
             "FLOAT", "DATETIME2", "TIME", "DATETIMEOFFSET", "BETWEEN", "LIKE", "IS", "DISTINCT", "PERCENT",
             "PRINT", "RAISERROR", "CHECK", "DEFAULT", "REFERENCES", "OUTPUT"}
# Functions of the server's own making, which the rewrite puts in.
OWN_FUNCTIONS = {"tsql_like", "tsql_nz"}
TEXT_TYPES = ("nvarchar", "varchar", "nchar", "char", "ntext", "text")


def syntax_error(near):
    return SqlError(102, f"Incorrect syntax near '{near}'.", 15)


def check_dialect(toks):
    """What SQL Server refuses before it runs anything: SQLite's syntax and functions."""
    clause = ""
    for i, t in enumerate(toks):
        prev = toks[i - 1] if i > 0 else None
        nxt = toks[i + 1] if i + 1 < len(toks) else None
        if t.kind == "word" and t.up in ("SELECT", "FROM", "WHERE", "ORDER", "GROUP", "JOIN"):
            clause = t.up
        if t.text == "|" and nxt is not None and nxt.text == "|":
            raise syntax_error("|")
        if t.text == "=" and nxt is not None and nxt.text == "=":
            raise syntax_error("=")
        if t.kind == "word" and t.up == "LIMIT":
            # Right after a table name, SQL Server takes LIMIT for the table's alias.
            if clause in ("FROM", "JOIN") and prev is not None and prev.kind in ("word", "bracket", "quoted") \
                    and i >= 2 and (toks[i - 2].up in ("FROM", "JOIN") or toks[i - 2].text in (",", ".")) \
                    and nxt is not None:
                raise syntax_error(nxt.text)
            raise syntax_error("LIMIT")
        if t.kind == "word" and nxt is not None and nxt.text == "(" and t.up not in NOT_CALLS \
                and not (prev is not None and (prev.text == "." or prev.up in ("INTO", "INSERT", "UPDATE", "FROM", "JOIN",
                                                                                 "TABLE", "AS", "EXEC",
                                                                                 "EXECUTE"))):
            name = t.text.lower()
            if name in OWN_FUNCTIONS:
                continue
            if name not in TSQL_FUNCTIONS:
                raise SqlError(195, f"'{name}' is not a recognized built-in function name.", 15, 10)
            args = call_arguments(toks, i + 1)
            low, high = TSQL_FUNCTIONS[name]
            n = len(args)
            if n < low or (high is not None and n > high):
                if low == high:
                    raise SqlError(174, f"The {name} function requires {low} argument(s).", 15)
                raise SqlError(189, f"The {name} function requires {low} to {high} arguments.", 15)
            if name in ("datediff", "datediff_big", "dateadd"):
                unit = args[0][0].text.lower() if len(args[0]) == 1 else ""
                if args[0][0].kind not in ("word", "bracket") or unquote(unit) not in DATEPARTS:
                    what = "dateadd" if name == "dateadd" else "datediff"
                    raise SqlError(155, f"'{args[0][0].text}' is not a recognized {what} option.", 15)


def call_arguments(toks, open_index):
    """The top-level arguments of the call whose '(' is at open_index, as token lists."""
    args = split_top_level_toks(toks[open_index + 1:])
    return [] if args == [[]] else args


def matching_close(toks, i):
    depth = 0
    for k in range(i, len(toks)):
        if toks[k].text == "(":
            depth += 1
        elif toks[k].text == ")":
            depth -= 1
            if depth == 0:
                return k
    return len(toks) - 1


def matching_open(toks, i):
    depth = 0
    for k in range(i, -1, -1):
        if toks[k].text == ")":
            depth += 1
        elif toks[k].text == "(":
            depth -= 1
            if depth == 0:
                return k
    return 0


def operand_after(toks, i):
    """End of the operand that starts at i: a simple one, a call or a parenthesised one."""
    if i >= len(toks):
        return None
    if toks[i].text == "(":
        return matching_close(toks, i) + 1
    if toks[i].kind == "word" and i + 1 < len(toks) and toks[i + 1].text == "(":
        return matching_close(toks, i + 1) + 1
    return operand_end(toks, i)


def operand_before(toks, end):
    """Start of the operand that ends just before end."""
    k = end - 1
    if k < 0:
        return None
    if toks[k].text == ")":
        start = matching_open(toks, k)
        if start > 0 and toks[start - 1].kind == "word" and toks[start - 1].up not in NOT_CALLS:
            start -= 1
        return start
    if toks[k].kind in ("param", "string", "number"):
        return k - 1 if k > 0 and toks[k].kind == "number" and toks[k - 1].text == "-" and \
            (k < 2 or toks[k - 2].kind == "op") else k
    if toks[k].kind in ("word", "bracket", "quoted"):
        while k >= 2 and toks[k - 1].text == "." and toks[k - 2].kind in ("word", "bracket", "quoted"):
            k -= 2
        return k
    return None


def restructure(toks):
    """Turns what SQLite reads otherwise into calls of our functions: x [NOT] LIKE p [ESCAPE e],
    the divisor of / and %, and the operand of CASE x WHEN."""
    toks = list(toks)
    i = 0
    while i < len(toks):
        t = toks[i]
        if t.kind == "word" and t.up == "LIKE":
            negated = i > 0 and toks[i - 1].up == "NOT"
            left_end = i - 1 if negated else i
            start = operand_before(toks, left_end)
            end = operand_after(toks, i + 1)
            if start is not None and end is not None:
                args = toks[start:left_end] + [Tok("op", ",")] + toks[i + 1:end]
                if end + 1 < len(toks) and toks[end].up == "ESCAPE":
                    esc_end = operand_after(toks, end + 1) or end + 1
                    args += [Tok("op", ",")] + toks[end + 1:esc_end]
                    end = esc_end
                call = ([Tok("word", "NOT")] if negated else []) + [Tok("word", "tsql_like"), Tok("op", "(")] \
                    + args + [Tok("op", ")")]
                toks[start:end] = call
                i = start + len(call)
                continue
        if t.kind == "op" and t.text in ("/", "%"):
            end = operand_after(toks, i + 1)
            if end is not None:
                toks[i + 1:end] = [Tok("word", "tsql_nz"), Tok("op", "(")] + toks[i + 1:end] + [Tok("op", ")")]
        if t.kind == "word" and t.up == "CASE" and i + 1 < len(toks) and toks[i + 1].up != "WHEN":
            end = operand_after(toks, i + 1)
            if end is not None and end < len(toks) and toks[end].up == "WHEN":
                toks.insert(end, COLLATE_CI)
        i += 1
    return toks


COLLATE_CI = Tok("word", "COLLATE TSQL_CI")


def rewrite(toks, long_params=frozenset(), dt_cols=frozenset(), tables=None, param_types=None):
    """T-SQL tokens of one statement -> SQLite text plus what the server needs to know about it.

    long_params: names (lower, without @) of parameters declared text/ntext/image, which SQL
    Server will not compare. dt_cols: names (lower) of date-time columns, which compare and
    sort by value, whatever text form the SQLite file holds. tables: {table: {column: ColType}}
    of the database, for the types of the statement's columns; param_types: {name: T-SQL type}."""
    check_dialect(toks)
    param_types = param_types or {}
    r = Rewritten()
    first = toks[0].up if toks else ""
    r.kind = {"SELECT": "select", "INSERT": "insert", "UPDATE": "update", "DELETE": "delete"}.get(first, "other")
    find_tables(toks, r)
    columns = {}
    for table in r.tables:
        for col, ctype in ((tables or {}).get(table) or {}).items():
            columns.setdefault(col, ctype)
    if r.kind in ("insert", "update", "delete") and r.tables:
        r.table = r.tables[0]
    if r.kind == "insert":
        r.assign = insert_assignments(toks)
        texts = [t.text for t in toks]
        if "(" in texts and any(t.up == "VALUES" for t in toks):
            values = next(k for k, t in enumerate(toks) if t.up == "VALUES")
            r.insert_columns = [unquote(t.text).lower() for t in toks[texts.index("(") + 1:values]
                                if t.kind in ("word", "bracket", "quoted")]
    elif r.kind == "update":
        r.assign = update_assignments(toks)
    elif r.kind == "select":
        r.aliases = select_aliases(toks)
    toks = restructure(toks)

    def column_of(tok):
        if tok is None or tok.kind not in ("word", "bracket", "quoted"):
            return None
        return columns.get(unquote(tok.text).lower())

    def dt_operand(i, end):
        return end is not None and toks[end - 1].kind in ("word", "bracket", "quoted") \
            and unquote(toks[end - 1].text).lower() in dt_cols

    def emit_wrapped(fn, i, end):
        out.append(Tok("word", fn + "("))
        for k in range(i, end):
            out.append(rewrite_simple(toks[k]))
        out.append(Tok("op", ")"))

    def text_kind(tok):
        """'n' (two bytes a character), 'v' (one), 'b' (bigint), 'i', 'd' or '' for an operand."""
        if tok.kind == "string":
            return "n" if tok.text[:1] in "Nn" else "v"
        if tok.kind == "param":
            ptype = param_types.get(tok.text.lstrip("@").lower(), "nvarchar")
            return "v" if ptype.startswith(("varchar", "char", "text")) else "n"
        ctype = column_of(tok)
        if ctype is None:
            return ""
        return {"nvarchar": "n" if ctype.unicode else "v", "bigint": "b", "int": "i", "bit": "i",
                "datetime": "d", "float": "d"}.get(ctype.name, "")

    def check_int_comparison(left, right):
        """An int column compared with text: SQL Server converts the text, and fails on what is no number."""
        for col_tok, other in ((left, right), (right, left)):
            ctype = column_of(col_tok)
            if ctype is None or ctype.name not in ("int", "bigint", "bit") or other is None:
                continue
            if other.kind == "string":
                value = other.text[2:-1] if other.text[:1] in "Nn" else other.text[1:-1]
                if not re.fullmatch(r"\s*[+-]?\d+\s*", value.replace("''", "'")):
                    kind = "nvarchar" if other.text[:1] in "Nn" else "varchar"
                    raise SqlError(245, f"Conversion failed when converting the {kind} value "
                                        f"'{value}' to data type {ctype.name}.")
            elif other.kind == "param" and other.text.startswith("@"):
                r.int_params[other.text[1:].lower()] = ctype.name

    out = []
    limit = None
    clause = ""
    depth = 0
    case_depth = 0
    distinct = False
    i = 0
    while i < len(toks):
        t = toks[i]
        up = t.up
        if t.text == "(":
            depth += 1
        elif t.text == ")":
            depth -= 1
        if t.kind == "word" and up in ("SELECT", "FROM", "WHERE", "SET", "VALUES", "ORDER", "GROUP",
                                       "HAVING", "ON", "JOIN", "INTO", "UPDATE"):
            clause = up
        if i == 0 and up == "INSERT" and len(toks) > 1 and toks[1].up != "INTO":
            out += [t, Tok("word", "INTO")]  # T-SQL may leave INTO out, SQLite may not
            i += 1
            continue
        if t.kind == "word" and up == "CASE":
            case_depth += 1
        elif t.kind == "word" and up == "END" and case_depth:
            case_depth -= 1
        # TOP (n) / TOP n of the outer SELECT -> LIMIT n
        if t.kind == "word" and up == "TOP" and depth == 0:
            if i + 3 < len(toks) and toks[i + 1].text == "(" and toks[i + 2].kind in ("number", "param") \
                    and toks[i + 3].text == ")":
                limit = toks[i + 2].text
                i += 4
                continue
            if i + 1 < len(toks) and toks[i + 1].kind == "number":
                limit = toks[i + 1].text
                i += 2
                continue
        if (t.kind == "word" and up == "DBO" or t.kind == "bracket" and t.text[1:-1].upper() == "DBO") \
                and i + 1 < len(toks) and toks[i + 1].text == ".":
            i += 2
            continue
        if t.kind == "word" and up == "COLLATE" and i + 1 < len(toks):
            # The server has one collation, case-insensitive; a case-sensitive one compares bytes.
            name = toks[i + 1].up
            out.append(Tok("word", "COLLATE " + ("TSQL_CI" if "_CI" in name else "BINARY")))
            i += 2
            continue
        if t.kind == "word" and up in ("DATEDIFF", "DATEDIFF_BIG", "DATEADD") and i + 3 < len(toks) \
                and toks[i + 1].text == "(":
            unit = DATEPARTS[unquote(toks[i + 2].text).lower()]
            if up == "DATEADD":
                out += [Tok("word", "tsql_dateadd"), Tok("op", "("), Tok("string", f"'{unit}'")]
                i += 3
            else:
                # DATEDIFF(unit, a, b) -> tsql_datediff('unit', a, b, big)
                close = matching_close(toks, i + 1)
                toks = toks[:close] + [Tok("op", ","), Tok("number", "1" if up == "DATEDIFF_BIG" else "0")] \
                    + toks[close:]
                out += [Tok("word", "tsql_datediff"), Tok("op", "("), Tok("string", f"'{unit}'")]
                i += 3
            depth += 1
            continue
        if t.kind == "word" and up in ("DATALENGTH", "HASHBYTES") and i + 1 < len(toks) and toks[i + 1].text == "(":
            # The bytes of a text depend on its SQL Server type, which SQLite does not keep.
            close = matching_close(toks, i + 1)
            args = call_arguments(toks, i + 1)
            last = args[-1][-1] if args and args[-1] else None
            kind = text_kind(last) if last is not None and len(args[-1]) == 1 else ""
            toks = toks[:close] + [Tok("op", ","), Tok("string", f"'{kind}'")] + toks[close:]
            out.append(Tok("word", "tsql_" + up.lower()))
            i += 1
            continue
        if t.kind == "word" and up == "AS" and i + 3 < len(toks) and toks[i + 2].text == "(" \
                and toks[i + 1].up in ("NVARCHAR", "VARCHAR", "NCHAR", "CHAR", "VARBINARY", "DECIMAL", "NUMERIC"):
            # CAST(x AS nvarchar(max)): SQLite takes the type without its length.
            out.append(t)
            out.append(toks[i + 1])
            j = i + 2
            while j < len(toks) and toks[j].text != ")":
                j += 1
            i = j + 1
            continue
        if t.kind == "word" and i + 1 < len(toks) and toks[i + 1].text == "(" and up in (
                "LEN", "GETDATE", "ISNULL", "COUNT_BIG", "SUBSTRING"):
            out.append(Tok("word", {"LEN": "tsql_len", "GETDATE": "tsql_getdate", "ISNULL": "ifnull",
                                    "COUNT_BIG": "count", "SUBSTRING": "substr"}[up]))
            i += 1
            continue
        if t.kind == "word" and up in ("MAX", "MIN") and i + 1 < len(toks) and toks[i + 1].text == "(":
            # The largest and smallest text are the collation's.
            end = operand_end(toks, i + 2)
            if end is not None and end < len(toks) and toks[end].text == ")":
                out += [t, Tok("op", "(")] + [rewrite_simple(k) for k in toks[i + 2:end]] + [COLLATE_CI]
                i = end
                continue
        if t.kind == "word" and up == "DISTINCT" and clause == "SELECT":
            distinct = True
        if distinct and clause == "SELECT" and depth == 0 and i > 0 and (toks[i - 1].up == "DISTINCT" or
                                                                        toks[i - 1].text == ","):
            # SELECT DISTINCT: rows alike under the collation are one row.
            end = operand_end(toks, i)
            if end is not None and t.kind in ("word", "bracket", "quoted"):
                out += [rewrite_simple(k) for k in toks[i:end]] + [COLLATE_CI]
                if end >= len(toks) or toks[end].up != "AS":
                    out.append(Tok("word", "AS " + '"' + unquote(toks[end - 1].text) + '"'))
                i = end
                continue
        if t.kind == "string" and t.text.startswith(("N", "n")):
            out.append(Tok("string", t.text[1:]))
            i += 1
            continue
        if t.kind == "bracket":
            out.append(Tok("quoted", '"' + t.text[1:-1] + '"'))
            i += 1
            continue
        if t.kind == "param" and t.text.startswith("@"):
            out.append(rewrite_simple(t))
            i += 1
            continue
        if t.kind == "word" and up in ("IN", "BETWEEN") and clause not in ("FROM", "INTO"):
            # The left operand's collation decides the comparisons.
            if out and out[-1].up == "NOT":
                out.insert(len(out) - 1, COLLATE_CI)
            else:
                out.append(COLLATE_CI)
            out.append(t)
            i += 1
            continue
        if t.kind == "op" and t.text in COMPARISONS and (clause in ("WHERE", "ON", "HAVING", "JOIN", "SELECT")
                                                         or case_depth):
            left = toks[i - 1] if i > 0 else None
            right = toks[i + 1] if i + 1 < len(toks) else None
            for side in (left, right):
                if side is not None and side.kind == "param" and side.text[1:].lower() in long_params:
                    raise SqlError(402, "The data types ntext and nvarchar are incompatible in the "
                                        "equal to operator." if t.text == "=" else
                                   "The data types ntext and nvarchar are incompatible in the "
                                   "not equal to operator.")
            check_int_comparison(left, right)
            end = operand_end(toks, i + 1)
            left_dt = left is not None and left.kind in ("word", "bracket", "quoted") \
                and unquote(left.text).lower() in dt_cols
            if end is not None and (left_dt or dt_operand(i + 1, end)):
                out.append(Tok("op", "!=" if t.text == "<>" else t.text))
                if not left_dt and out[-2].kind == "param":
                    out[-2:-1] = [Tok("word", "tsql_dt(" + out[-2].text + ")")]
                emit_wrapped("tsql_dt", i + 1, end)
                i = end
                continue
            # SQL Server's collation decides text comparisons: no case, no trailing blanks.
            if out and out[-1] is not COLLATE_CI:
                out.append(COLLATE_CI)
            out.append(Tok("op", "!=" if t.text == "<>" else t.text))
            i += 1
            continue
        if t.kind == "op" and t.text == "," and clause in ("ORDER", "GROUP") and depth == 0 or \
                t.kind == "word" and up == "BY" and clause in ("ORDER", "GROUP"):
            out.append(t)
            end = operand_end(toks, i + 1)
            if dt_operand(i + 1, end):
                emit_wrapped("tsql_dt", i + 1, end)
                i = end
                continue
            if end is not None:
                # Text sorts and groups as the collation compares: without regard to case.
                for k in range(i + 1, end):
                    out.append(rewrite_simple(toks[k]))
                out.append(COLLATE_CI)
                i = end
                continue
            i += 1
            continue
        if clause in ("WHERE", "ON", "JOIN", "HAVING") and t.kind in ("word", "bracket", "quoted") \
                and (i == 0 or toks[i - 1].text != "."):
            end = operand_end(toks, i)
            if dt_operand(i, end):
                emit_wrapped("tsql_dt", i, end)
                i = end
                continue
        out.append(t)
        i += 1

    if limit is not None:
        out.append(Tok("word", "LIMIT " + (":" + limit[1:].lower() if limit.startswith("@") else limit)))
    r.sql = " ".join(tok.text for tok in out)
    r.sql = re.sub(r"\s*\.\s*", ".", r.sql)
    r.sql = re.sub(r"\( ", "(", r.sql)
    r.sql = re.sub(r" \)", ")", r.sql)
    return r


def find_tables(toks, r):
    for k, t in enumerate(toks):
        if t.kind == "word" and (t.up in ("FROM", "JOIN", "INTO", "UPDATE") or t.up == "INSERT" and k == 0
                                 and k + 1 < len(toks) and toks[k + 1].up != "INTO") and k + 1 < len(toks):
            j = k + 1
            while j < len(toks):
                name = toks[j]
                if unquote(name.text).upper() == "DBO" and j + 2 < len(toks) and toks[j + 1].text == ".":
                    name = toks[j + 2]
                    j += 2
                if name.kind not in ("word", "bracket", "quoted"):
                    break
                r.tables.append(unquote(name.text).lower())
                r.table_names.append(unquote(name.text))
                if j + 1 < len(toks) and toks[j + 1].text == "," and t.up == "FROM":
                    j += 2
                    continue
                break


def rewrite_simple(t):
    if t.kind == "string" and t.text.startswith(("N", "n")):
        return Tok("string", t.text[1:])
    if t.kind == "bracket":
        return Tok("quoted", '"' + t.text[1:-1] + '"')
    if t.kind == "param" and t.text.startswith("@@"):
        # The session's globals (@@ROWCOUNT ...) are bound as parameters named g_rowcount ...
        return Tok("param", ":g_" + t.text[2:].lower())
    if t.kind == "param" and t.text.startswith("@"):
        return Tok("param", ":" + t.text[1:].lower())
    return t


def unquote(name):
    if name[:1] in ('[', '"'):
        return name[1:-1]
    return name


def insert_assignments(toks):
    """INSERT INTO t (c1, c2) VALUES (@P1, @P2): {p1: c1, p2: c2}."""
    texts = [t.text for t in toks]
    try:
        open1 = texts.index("(")
        values = [k for k, t in enumerate(toks) if t.up == "VALUES"][0]
    except (ValueError, IndexError):
        return {}
    cols = [unquote(t.text).lower() for t in toks[open1 + 1:values] if t.kind in ("word", "bracket", "quoted")]
    vals = split_top_level_toks(toks[values + 2:])
    out = {}
    for col, val in zip(cols, vals):
        if len(val) == 1 and val[0].kind == "param":
            out[val[0].text.lstrip("@").lower()] = col
    return out


def update_assignments(toks):
    out = {}
    for k in range(len(toks) - 2):
        if toks[k + 1].text == "=" and toks[k + 2].kind == "param" and toks[k].kind in ("word", "bracket", "quoted"):
            # only inside SET ... WHERE
            before = [t.up for t in toks[:k]]
            if "SET" in before and "WHERE" not in before:
                out[toks[k + 2].text.lstrip("@").lower()] = unquote(toks[k].text).lower()
    return out


def split_top_level_toks(toks, stop_at_close=True):
    """toks split at the commas outside parentheses, up to the ')' that closes the enclosing
    list unless stop_at_close is off."""
    parts, cur, depth = [], [], 0
    for t in toks:
        if t.text == "(":
            depth += 1
        elif t.text == ")":
            if depth == 0 and stop_at_close:
                break
            depth -= 1
        if t.text == "," and depth == 0:
            parts.append(cur)
            cur = []
        else:
            cur.append(t)
    parts.append(cur)
    return parts


# What a function's result is, whatever its arguments.
FUNCTION_TYPES = {"len": "int", "datalength": "int", "datediff": "int", "datediff_big": "bigint", "count": "int",
                  "count_big": "bigint", "dateadd": "datetime", "getdate": "datetime", "hashbytes": "varbinary"}


def select_aliases(toks):
    """Result column name -> the column or aggregate it comes from: 'x' or 'sum:x'."""
    out = {}
    end = next((k for k, t in enumerate(toks) if t.up == "FROM"), len(toks))
    for item in split_top_level_toks(toks[1:end], stop_at_close=False):
        if item and item[0].up == "TOP":
            item = item[4:] if len(item) > 3 and item[1].text == "(" else item[2:]
        if item and item[0].up == "DISTINCT":
            item = item[1:]
        if not item:
            continue
        alias = None
        if len(item) >= 3 and item[-2].up == "AS":
            alias = unquote(item[-1].text).lower()
            item = item[:-2]
        agg = ""
        if len(item) >= 3 and item[0].kind == "word" and item[1].text == "(" and item[-1].text == ")":
            agg = item[0].text.lower()
            item = item[2:-1]
        source = None
        if item and operand_end(item, 0) == len(item) and item[0].kind != "param":
            source = unquote(item[-1].text).lower()
        elif item and item[0].up == "DATEDIFF":
            source = "#int"  # DATEDIFF gives int, and so does SUM over it
        elif item and all(t.kind in ("word", "bracket", "quoted", "number") or t.text in "+-*/%()."
                          for t in item):
            # Arithmetic: int when every operand is int, which the session checks with the schema.
            source = "#arith:" + ",".join(
                "#float" if t.kind == "number" and not t.text.isdigit() else
                "#bigint" if t.kind == "number" and int(t.text) > 2147483647 else
                "" if t.kind == "number" else unquote(t.text).lower()
                for t in item if t.kind in ("word", "bracket", "quoted", "number"))
        if agg in FUNCTION_TYPES:
            source, agg = None, FUNCTION_TYPES[agg]
        name = alias or (source if not agg else None)
        if name:
            out[name] = (agg + ":" if agg else "") + (source or "")
    return out
