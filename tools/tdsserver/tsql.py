"""T-SQL as the terminal sends it, read and written out as SQLite."""

import re

from .errors import SqlError

TOKEN_RE = re.compile(r"""
    (?P<ws>\s+)
  | (?P<comment>--[^\n]*|/\*.*?\*/)
  | (?P<string>N?'(?:[^']|'')*')
  | (?P<bracket>\[[^\]]*\])
  | (?P<quoted>"[^"]*")
  | (?P<number>\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)
  | (?P<param>@@?\w+|\?)
  | (?P<word>[A-Za-z_\u00C0-\uFFFF][\w\u00C0-\uFFFF]*)
  | (?P<op><>|!=|<=|>=|[=<>(),.;*+\-/%])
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


def rewrite(toks, long_params, dt_cols=frozenset()):
    """T-SQL tokens of one statement -> SQLite text plus what the server needs to know about it.

    long_params: names (lower, without @) of parameters declared text/ntext/image, which SQL
    Server will not compare. dt_cols: names (lower) of date-time columns, which compare and
    sort by value, whatever text form the SQLite file holds."""
    def dt_operand(i, end):
        return end is not None and toks[end - 1].kind in ("word", "bracket", "quoted") \
            and unquote(toks[end - 1].text).lower() in dt_cols

    def emit_wrapped(fn, i, end):
        out.append(Tok("word", fn + "("))
        for k in range(i, end):
            out.append(rewrite_simple(toks[k]))
        out.append(Tok("op", ")"))

    r = Rewritten()
    first = toks[0].up if toks else ""
    r.kind = {"SELECT": "select", "INSERT": "insert", "UPDATE": "update", "DELETE": "delete"}.get(first, "other")

    out = []
    limit = None
    clause = ""
    depth = 0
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
        if t.kind == "word" and up == "DBO" and i + 1 < len(toks) and toks[i + 1].text == ".":
            i += 2
            continue
        if t.kind == "word" and up == "DATEDIFF" and i + 3 < len(toks) and toks[i + 1].text == "(" \
                and toks[i + 2].kind == "word":
            out.append(Tok("word", "tsql_datediff"))
            out.append(Tok("op", "("))
            out.append(Tok("string", "'" + toks[i + 2].text.lower() + "'"))
            i += 3
            depth += 1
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
        if t.kind == "word" and up == "LEN" and i + 1 < len(toks) and toks[i + 1].text == "(":
            out.append(Tok("word", "tsql_len"))
            i += 1
            continue
        if t.kind == "word" and up == "GETDATE" and i + 2 < len(toks) and toks[i + 1].text == "(":
            out.append(Tok("word", "tsql_getdate"))
            i += 1
            continue
        if t.kind == "word" and up == "ISNULL" and i + 1 < len(toks) and toks[i + 1].text == "(":
            out.append(Tok("word", "ifnull"))
            i += 1
            continue
        if t.kind == "string" and t.text.startswith(("N", "n")):
            out.append(Tok("string", t.text[1:]))
            i += 1
            continue
        if t.kind == "bracket":
            out.append(Tok("quoted", '"' + t.text[1:-1] + '"'))
            i += 1
            continue
        if t.kind == "param" and t.text.startswith("@") and not t.text.startswith("@@"):
            out.append(Tok("param", ":" + t.text[1:].lower()))
            i += 1
            continue
        if t.kind == "op" and t.text in COMPARISONS and clause in ("WHERE", "ON", "HAVING", "JOIN") :
            left = toks[i - 1] if i > 0 else None
            right = toks[i + 1] if i + 1 < len(toks) else None
            for side in (left, right):
                if side is not None and side.kind == "param" and side.text[1:].lower() in long_params:
                    raise SqlError(402, "The data types ntext and nvarchar are incompatible in the "
                                        "equal to operator." if t.text == "=" else
                                   "The data types ntext and nvarchar are incompatible in the "
                                   "not equal to operator.")
            out.append(Tok("op", "!=" if t.text == "<>" else t.text))
            end = operand_end(toks, i + 1)
            left_dt = left is not None and left.kind in ("word", "bracket", "quoted") \
                and unquote(left.text).lower() in dt_cols
            if end is not None and (left_dt or dt_operand(i + 1, end)):
                if not left_dt and out[-2].kind == "param":
                    out[-2:-1] = [Tok("word", "tsql_dt(" + out[-2].text + ")")]
                emit_wrapped("tsql_dt", i + 1, end)
                i = end
                continue
            if end is not None:
                # SQL Server's collation decides text comparisons: no case, no trailing blanks.
                for k in range(i + 1, end):
                    out.append(rewrite_simple(toks[k]))
                out.append(Tok("word", "COLLATE TSQL_CI"))
                i = end
                continue
            i += 1
            continue
        if t.kind == "op" and t.text == "," and clause == "ORDER" and depth == 0 or \
                t.kind == "word" and up == "BY" and clause == "ORDER":
            out.append(t)
            end = operand_end(toks, i + 1)
            if dt_operand(i + 1, end):
                emit_wrapped("tsql_dt", i + 1, end)
                i = end
                continue
            if end is not None:
                # Text sorts as the collation compares: without regard to case.
                for k in range(i + 1, end):
                    out.append(rewrite_simple(toks[k]))
                out.append(Tok("word", "COLLATE TSQL_CI"))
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

    for k, t in enumerate(toks):
        if t.kind == "word" and t.up in ("FROM", "JOIN", "INTO", "UPDATE") and k + 1 < len(toks):
            j = k + 1
            while j < len(toks):
                name = toks[j]
                if name.kind == "word" and name.up == "DBO" and j + 2 < len(toks):
                    name = toks[j + 2]
                    j += 2
                r.tables.append(unquote(name.text).lower())
                r.table_names.append(unquote(name.text))
                if j + 1 < len(toks) and toks[j + 1].text == "," and t.up == "FROM":
                    j += 2
                    continue
                break
    if r.kind in ("insert", "update", "delete") and r.tables:
        r.table = r.tables[0]
    if r.kind == "insert":
        r.assign = insert_assignments(toks)
    elif r.kind == "update":
        r.assign = update_assignments(toks)
    elif r.kind == "select":
        r.aliases = select_aliases(toks)
    return r


def rewrite_simple(t):
    if t.kind == "string" and t.text.startswith(("N", "n")):
        return Tok("string", t.text[1:])
    if t.kind == "bracket":
        return Tok("quoted", '"' + t.text[1:-1] + '"')
    if t.kind == "param" and t.text.startswith("@") and not t.text.startswith("@@"):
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


def split_top_level_toks(toks):
    parts, cur, depth = [], [], 0
    for t in toks:
        if t.text == "(":
            depth += 1
        elif t.text == ")":
            if depth == 0:
                break
            depth -= 1
        if t.text == "," and depth == 0:
            parts.append(cur)
            cur = []
        else:
            cur.append(t)
    parts.append(cur)
    return parts


def select_aliases(toks):
    """Result column name -> the column or aggregate it comes from: 'x' or 'sum:x'."""
    out = {}
    try:
        start = 1
        end = next(k for k, t in enumerate(toks) if t.up == "FROM")
    except StopIteration:
        return out
    for item in split_top_level_toks_all(toks[start:end]):
        if item and item[0].up == "TOP":
            item = item[4:] if len(item) > 3 and item[1].text == "(" else item[2:]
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
        if agg == "datediff":
            source, agg = None, "int"
        name = alias or (source if not agg else None)
        if name:
            out[name] = (agg + ":" if agg else "") + (source or "")
    return out


def split_top_level_toks_all(toks):
    parts, cur, depth = [], [], 0
    for t in toks:
        if t.text == "(":
            depth += 1
        elif t.text == ")":
            depth -= 1
        if t.text == "," and depth == 0:
            parts.append(cur)
            cur = []
        else:
            cur.append(t)
    parts.append(cur)
    return parts
