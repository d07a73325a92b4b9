"""The collation and functions SQLite gets from us, and date-time texts."""

import calendar
import datetime as dt
import hashlib
import re
import unicodedata

from .errors import SqlError

EPOCH_0001 = dt.date(1, 1, 1)
INT32_MIN, INT32_MAX = -(2 ** 31), 2 ** 31 - 1


def fold(text):
    """Equal under Latin1_General_CI_AS: no case (with 'ß' = 'ss'), no trailing blanks; accents count."""
    return text.rstrip(" ").casefold()


def sort_key(text):
    """Letters first without their accents, so 'Ä' sorts beside 'A' and not after 'Z'."""
    folded = fold(text)
    base = "".join(c for c in unicodedata.normalize("NFD", folded) if not unicodedata.combining(c))
    return (base, folded)


def collate_ci(a, b):
    ka, kb = sort_key(a), sort_key(b)
    return (ka > kb) - (ka < kb)


def parse_stored_datetime(value):
    """A date-time as the SQLite files hold it (ISO text), or None."""
    if value is None:
        return None
    if isinstance(value, (int, float)):
        return None
    text = str(value).strip()
    m = re.match(r"^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?$", text)
    if not m:
        return None
    y, mo, d = int(m.group(1)), int(m.group(2)), int(m.group(3))
    h = int(m.group(4) or 0)
    mi = int(m.group(5) or 0)
    s = int(m.group(6) or 0)
    frac = (m.group(7) or "0")[:6].ljust(6, "0")
    try:
        return dt.datetime(y, mo, d, h, mi, s, int(frac))
    except ValueError:
        return None


# The names SQL Server takes for each date part, as DATEDIFF and DATEADD read them.
DATEPARTS = {}
for _part, _names in {"year": "year yy yyyy", "quarter": "quarter qq q", "month": "month mm m",
                      "dayofyear": "dayofyear dy y", "day": "day dd d", "week": "week wk ww",
                      "weekday": "weekday dw w", "hour": "hour hh", "minute": "minute mi n",
                      "second": "second ss s", "millisecond": "millisecond ms",
                      "microsecond": "microsecond mcs", "nanosecond": "nanosecond ns"}.items():
    for _name in _names.split():
        DATEPARTS[_name] = _part
INT64_MIN, INT64_MAX = -(2 ** 63), 2 ** 63 - 1


def dateparts_between(part, a, b):
    """DATEDIFF: the part's boundaries crossed from a to b."""
    def units(x):
        days = (x.date() - EPOCH_0001).days
        secs = days * 86400 + x.hour * 3600 + x.minute * 60 + x.second
        if part == "year":
            return x.year
        if part == "quarter":
            return x.year * 4 + (x.month - 1) // 3
        if part == "month":
            return x.year * 12 + x.month - 1
        if part in ("day", "dayofyear", "weekday"):
            return days
        if part == "week":
            return (days + 1) // 7  # weeks start on Sunday, whatever DATEFIRST says; 0001-01-01 is a Monday
        if part == "hour":
            return secs // 3600
        if part == "minute":
            return secs // 60
        if part == "second":
            return secs
        if part == "millisecond":
            return secs * 1000 + x.microsecond // 1000
        if part == "microsecond":
            return secs * 1000000 + x.microsecond
        return (secs * 1000000 + x.microsecond) * 1000
    return units(b) - units(a)


def add_dateparts(part, n, d):
    """DATEADD: d moved by n parts; a month end stays in its month (31 Jan + 1 month = 28/29 Feb)."""
    if part in ("year", "quarter", "month"):
        months = n * {"year": 12, "quarter": 3, "month": 1}[part]
        total = d.year * 12 + d.month - 1 + months
        year, month = divmod(total, 12)
        month += 1
        if not 1 <= year <= 9999:
            raise OverflowError()
        return d.replace(year=year, month=month, day=min(d.day, calendar.monthrange(year, month)[1]))
    step = {"day": dt.timedelta(days=1), "dayofyear": dt.timedelta(days=1), "weekday": dt.timedelta(days=1),
            "week": dt.timedelta(days=7), "hour": dt.timedelta(hours=1), "minute": dt.timedelta(minutes=1),
            "second": dt.timedelta(seconds=1), "millisecond": dt.timedelta(milliseconds=1),
            "microsecond": dt.timedelta(microseconds=1)}
    if part == "nanosecond":
        return d + dt.timedelta(microseconds=n // 1000)
    return d + step[part] * n


def like_regex(pattern, escape=None):
    """A T-SQL LIKE pattern (%, _, [abc], [a-f], [^x]) as a regular expression."""
    out, i = [], 0
    while i < len(pattern):
        c = pattern[i]
        if escape is not None and c == escape and i + 1 < len(pattern):
            out.append(re.escape(pattern[i + 1]))
            i += 2
            continue
        if c == "%":
            out.append(".*")
        elif c == "_":
            out.append(".")
        elif c == "[":
            close = pattern.find("]", i + 2)
            if close < 0:
                out.append(re.escape(c))
            else:
                body = pattern[i + 1:close]
                negate = body.startswith("^")
                if negate:
                    body = body[1:]
                cls = "".join(re.escape(ch) if ch != "-" or k in (0, len(body) - 1) else "-"
                              for k, ch in enumerate(body))
                out.append("[" + ("^" if negate else "") + cls + "]")
                i = close
        else:
            out.append(re.escape(c))
        i += 1
    return "".join(out)


def tsql_dt(x):
    """A stored date-time in one text form that sorts and compares by value."""
    d = parse_stored_datetime(x)
    return x if d is None else d.strftime("%Y-%m-%d %H:%M:%S.%f")


def tsql_len(x):
    if x is None:
        return None
    if isinstance(x, bytes):
        return len(x)
    return len(str(x).rstrip(" "))


# --- values in and out ---------------------------------------------------------------------

def parse_text_datetime(text, dateformat):
    """Text written into a date-time column, read as SQL Server reads it under DATEFORMAT."""
    s = text.strip()
    m = re.match(r"^(\d{4})-?(\d{2})-?(\d{2})(?:[ T](.*))?$", s)
    if m:
        y, mo, d, rest = int(m.group(1)), int(m.group(2)), int(m.group(3)), m.group(4)
    else:
        m = re.match(r"^(\d{1,4})[./-](\d{1,2})[./-](\d{1,4})(?:\s+(.*))?$", s)
        if not m:
            return None
        a, b, c, rest = int(m.group(1)), int(m.group(2)), int(m.group(3)), m.group(4)
        order = dateformat.lower()
        parts = dict(zip(order, (a, b, c)))
        y, mo, d = parts.get("y"), parts.get("m"), parts.get("d")
        if y is not None and y < 100:
            y += 2000 if y < 50 else 1900
    h = mi = sec = us = 0
    if rest:
        tm = re.match(r"^(\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?$", rest.strip())
        if not tm:
            return None
        h, mi, sec = int(tm.group(1)), int(tm.group(2)), int(tm.group(3) or 0)
        us = int((tm.group(4) or "0")[:6].ljust(6, "0"))
    try:
        return dt.datetime(y, mo, d, h, mi, sec, us)
    except (TypeError, ValueError):
        return None


def iso_text(value):
    text = value.strftime("%Y-%m-%d %H:%M:%S")
    if value.microsecond:
        text += ".%03d" % (value.microsecond // 1000)
    return text


class FunctionFailed(Exception):
    """A function SQLite called from us failed as SQL Server fails; the error waits in the engine."""


class Functions:
    """T-SQL's functions as SQLite calls them, for one session (its DATEFORMAT)."""

    def __init__(self, engine):
        self.engine = engine

    def fail(self, err):
        self.engine.pending_error = err
        raise FunctionFailed(err.message)

    def register(self, conn):
        conn.create_collation("TSQL_CI", collate_ci)
        conn.create_function("tsql_datediff", 4, self.datediff)
        conn.create_function("tsql_dateadd", 3, self.dateadd)
        conn.create_function("tsql_len", 1, tsql_len)
        conn.create_function("tsql_dt", 1, tsql_dt)
        conn.create_function("tsql_getdate", 0, lambda: iso_text(dt.datetime.now()))
        conn.create_function("tsql_nz", 1, self.nonzero)
        conn.create_function("tsql_like", 2, lambda v, p: self.like(v, p, None))
        conn.create_function("tsql_like", 3, self.like)
        conn.create_function("tsql_datalength", 2, self.datalength)
        conn.create_function("tsql_hashbytes", 3, self.hashbytes)

    def to_datetime(self, value):
        if isinstance(value, (int, float)):
            # A number is days after 1900-01-01, as SQL Server converts it to datetime.
            return dt.datetime(1900, 1, 1) + dt.timedelta(days=value)
        d = parse_stored_datetime(value)
        if d is None:
            d = parse_text_datetime(str(value), self.engine.dateformat)
        if d is None:
            self.fail(SqlError(241, "Conversion failed when converting date and/or time from character string."))
        return d

    def datediff(self, part, a, b, big):
        if a is None or b is None:
            return None
        n = dateparts_between(part, self.to_datetime(a), self.to_datetime(b))
        low, high = (INT64_MIN, INT64_MAX) if big else (INT32_MIN, INT32_MAX)
        if not low <= n <= high:
            name = "datediff_big" if big else "datediff"
            self.fail(SqlError(535, f"The {name} function resulted in an overflow. The number of dateparts "
                                    f"separating two date/time instances is too large. Try to use {name} with "
                                    f"a less precise datepart."))
        return n

    def dateadd(self, part, n, d):
        if n is None or d is None:
            return None
        if isinstance(n, str):
            try:
                n = int(n.strip())
            except ValueError:
                self.fail(SqlError(245, f"Conversion failed when converting the varchar value '{n}' to data "
                                        f"type int."))
        n = int(n)
        if not INT32_MIN <= n <= INT32_MAX:
            self.fail(SqlError(8115, "Arithmetic overflow error converting expression to data type int."))
        try:
            return iso_text(add_dateparts(part, n, self.to_datetime(d)))
        except (OverflowError, ValueError):
            self.fail(SqlError(517, "Adding a value to a 'datetime' column caused an overflow."))

    def nonzero(self, x):
        if x is not None and not isinstance(x, (str, bytes)) and x == 0:
            self.fail(SqlError(8134, "Divide by zero error encountered."))
        return x

    def like(self, value, pattern, escape):
        if value is None or pattern is None:
            return None
        text = value if isinstance(value, str) else str(value)
        # Trailing blanks of the value do not count; those of the pattern do.
        regex = like_regex(str(pattern), escape)
        return 1 if re.fullmatch(regex, text.rstrip(" "), re.IGNORECASE | re.DOTALL) \
            or re.fullmatch(regex, text, re.IGNORECASE | re.DOTALL) else 0

    def datalength(self, x, kind):
        if x is None:
            return None
        if isinstance(x, bytes):
            return len(x)
        if isinstance(x, str):
            return len(x.encode("utf-16-le")) if kind != "v" else len(x.encode("cp1252", "replace"))
        if isinstance(x, float) or kind == "d":
            return 8
        return 4 if INT32_MIN <= x <= INT32_MAX and kind != "b" else 8

    def hashbytes(self, algorithm, x, kind):
        if x is None or algorithm is None:
            return None
        if isinstance(x, str):
            data = x.encode("utf-16-le") if kind != "v" else x.encode("cp1252", "replace")
        elif isinstance(x, bytes):
            data = x
        else:
            self.fail(SqlError(8116, "Argument data type int is invalid for argument 2 of hashbytes function."))
        name = {"MD5": "md5", "SHA": "sha1", "SHA1": "sha1", "SHA2_256": "sha256",
                "SHA2_512": "sha512"}.get(str(algorithm).upper())
        return hashlib.new(name, data).digest() if name else None
