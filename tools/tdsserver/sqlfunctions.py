"""The collation and functions SQLite gets from us, and date-time texts."""

import datetime as dt
import re

EPOCH_0001 = dt.date(1, 1, 1)
INT32_MIN, INT32_MAX = -(2 ** 31), 2 ** 31 - 1


def collate_ci(a, b):
    a = a.rstrip(" ").lower()
    b = b.rstrip(" ").lower()
    return (a > b) - (a < b)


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


class DateDiffOverflow(Exception):
    pass


DATEDIFF_UNITS = {"s": "second", "ss": "second", "second": "second", "mi": "minute", "n": "minute",
                  "minute": "minute", "dd": "day", "d": "day", "day": "day", "hh": "hour", "hour": "hour"}


def tsql_datediff(part, a, b):
    unit = DATEDIFF_UNITS.get(str(part).lower())
    da, db = parse_stored_datetime(a), parse_stored_datetime(b)
    if unit is None or da is None or db is None:
        return None
    # Boundaries crossed: whole units of b minus whole units of a.
    def units(x):
        days = (x.date() - EPOCH_0001).days
        if unit == "day":
            return days
        secs = days * 86400 + x.hour * 3600 + x.minute * 60 + x.second
        return {"second": secs, "minute": secs // 60, "hour": secs // 3600}[unit]
    n = units(db) - units(da)
    if n < INT32_MIN or n > INT32_MAX:
        raise DateDiffOverflow()
    return n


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
