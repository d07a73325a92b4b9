"""The SQL Server column types of the databases, read from the schema script."""

import os
import re


class ColType:
    """A SQL Server type as the result metadata describes it."""

    def __init__(self, name, length=None, unicode=True, identity=False):
        self.name = name          # int, bigint, float, bit, nvarchar, datetime, varbinary
        self.length = length      # nvarchar: characters, None = max
        self.unicode = unicode    # text: nvarchar/nchar/ntext (two bytes a character) or not
        self.identity = identity  # IDENTITY: numbered by the server on INSERT

    def __repr__(self):
        return f"{self.name}({self.length})" if self.length else self.name


def parse_schema(path):
    """{database: {table: {column: ColType}}} from a CREATE TABLE script, all names lower-case."""
    schema = {}
    if not path or not os.path.isfile(path):
        return schema
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"--[^\n]*", "", text)
    db = None
    for m in re.finditer(r"\bUSE\s+(\w+)|\bCREATE\s+TABLE\s+(?:dbo\.)?(\w+)\s*\((.*?)\);", text,
                         re.IGNORECASE | re.DOTALL):
        if m.group(1):
            db = m.group(1).lower()
            continue
        table = m.group(2).lower()
        columns = {}
        for part in split_top_level(m.group(3)):
            words = part.split()
            if len(words) < 2 or words[0].upper() in ("CONSTRAINT", "PRIMARY", "UNIQUE"):
                continue
            ctype = col_type_from_decl(words[1])
            ctype.identity = "IDENTITY" in part.upper()
            columns[words[0].lower()] = ctype
        schema.setdefault(db or "mde", {})[table] = columns
    return schema


def split_top_level(text):
    parts, depth, cur = [], 0, []
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append("".join(cur).strip())
            cur = []
        else:
            cur.append(ch)
    if "".join(cur).strip():
        parts.append("".join(cur).strip())
    return parts


def col_type_from_decl(decl):
    d = decl.lower()
    m = re.match(r"(\w+)\s*(?:\(\s*(\w+)\s*(?:,\s*\w+)?\))?", d)
    base, arg = m.group(1), m.group(2)
    if base in ("int", "smallint", "tinyint"):
        return ColType("int")
    if base == "bigint":
        return ColType("bigint")
    if base in ("float", "real", "decimal", "numeric", "money"):
        return ColType("float")
    if base == "bit":
        return ColType("bit")
    if base in ("datetime", "datetime2", "smalldatetime", "date"):
        return ColType("datetime")
    if base in ("varbinary", "binary", "image"):
        return ColType("varbinary")
    if base in ("nvarchar", "varchar", "nchar", "char", "ntext", "text"):
        return ColType("nvarchar", None if arg in (None, "max") else int(arg), unicode=base.startswith("n"))
    return ColType("nvarchar")
