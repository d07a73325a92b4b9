"""TDS 7.4: constants, tokens, values in and out, RPC parameters."""

import datetime as dt
import re
import struct

from .errors import SqlError
from .schema import split_top_level
from .sqlfunctions import EPOCH_0001, parse_stored_datetime

# --- constants of the protocol ------------------------------------------------------------

PKT_SQL_BATCH = 1
PKT_RPC = 3
PKT_REPLY = 4
PKT_ATTENTION = 6
PKT_TRANSACTION = 14
PKT_LOGIN7 = 16
PKT_PRELOGIN = 18

TOK_COLMETADATA = 0x81
TOK_ERROR = 0xAA
TOK_INFO = 0xAB
TOK_RETURNVALUE = 0xAC
TOK_LOGINACK = 0xAD
TOK_ROW = 0xD1
TOK_ENVCHANGE = 0xE3
TOK_DONE = 0xFD
TOK_DONEPROC = 0xFE
TOK_DONEINPROC = 0xFF
TOK_RETURNSTATUS = 0x79

DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_COUNT = 0x10
DONE_ATTN = 0x20

# Latin1_General_CI_AS: LCID 1033, ignore case, kana and width, code page 1252.
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x00])
SERVER_NAME = "QUENLOTEST"

# Type codes of TYPE_INFO.
T_NULL, T_INT1, T_BIT, T_INT2, T_INT4, T_INT8 = 0x1F, 0x30, 0x32, 0x34, 0x38, 0x7F
T_FLT4, T_FLT8, T_DATETIME, T_DATETIM4, T_MONEY, T_MONEY4 = 0x3B, 0x3E, 0x3D, 0x3A, 0x3C, 0x7A
T_GUID, T_INTN, T_BITN, T_FLTN, T_MONEYN, T_DATETIMN = 0x24, 0x26, 0x68, 0x6D, 0x6E, 0x6F
T_DECIMALN, T_NUMERICN, T_DECIMAL, T_NUMERIC = 0x6A, 0x6C, 0x37, 0x3F
T_DATEN, T_TIMEN, T_DATETIME2N, T_DATETIMEOFFSETN = 0x28, 0x29, 0x2A, 0x2B
T_BIGVARBIN, T_BIGVARCHR, T_BIGBINARY, T_BIGCHAR, T_NVARCHAR, T_NCHAR = 0xA5, 0xA7, 0xAD, 0xAF, 0xE7, 0xEF
T_TEXT, T_NTEXT, T_IMAGE = 0x23, 0x63, 0x22

FIXED_SIZES = {T_NULL: 0, T_INT1: 1, T_BIT: 1, T_INT2: 2, T_INT4: 4, T_INT8: 8, T_FLT4: 4, T_FLT8: 8,
               T_DATETIME: 8, T_DATETIM4: 4, T_MONEY: 8, T_MONEY4: 4}
PLP_NULL = 0xFFFFFFFFFFFFFFFF
PLP_CHUNK = 65536

EPOCH_1900 = dt.datetime(1900, 1, 1)


def b_varchar(text):
    data = text.encode("utf-16-le")
    return bytes([len(text)]) + data


def us_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data) // 2) + data


def plp_bytes(data):
    out = [struct.pack("<Q", len(data))]
    for k in range(0, len(data), PLP_CHUNK):
        chunk = data[k:k + PLP_CHUNK]
        out.append(struct.pack("<I", len(chunk)))
        out.append(chunk)
    out.append(struct.pack("<I", 0))
    return b"".join(out)


def datetime_bytes(value):
    days = (value.date() - EPOCH_1900.date()).days
    ms = ((value.hour * 60 + value.minute) * 60 + value.second) * 1000 + value.microsecond // 1000
    ticks = (ms * 3 + 5) // 10
    if ticks >= 300 * 86400:
        days += 1
        ticks -= 300 * 86400
    return struct.pack("<iI", days, ticks)


class OutColumn:
    def __init__(self, name, ctype):
        self.name, self.ctype = name, ctype

    def type_info(self):
        t = self.ctype
        if t.name == "int":
            return bytes([T_INTN, 4])
        if t.name == "bigint":
            return bytes([T_INTN, 8])
        if t.name == "float":
            return bytes([T_FLTN, 8])
        if t.name == "bit":
            return bytes([T_BITN, 1])
        if t.name == "datetime":
            return bytes([T_DATETIMN, 8])
        if t.name == "varbinary":
            return bytes([T_BIGVARBIN]) + struct.pack("<H", 0xFFFF)
        if t.length is None:
            return bytes([T_NVARCHAR]) + struct.pack("<H", 0xFFFF) + COLLATION
        return bytes([T_NVARCHAR]) + struct.pack("<H", t.length * 2) + COLLATION

    def metadata(self):
        return struct.pack("<IH", 0, 0x0001) + self.type_info() + b_varchar(self.name)

    def value(self, v):
        t = self.ctype
        if t.name in ("int", "bigint"):
            if v is None:
                return b"\x00"
            n = to_int(v, t.name, self.name)
            return b"\x04" + struct.pack("<i", n) if t.name == "int" else b"\x08" + struct.pack("<q", n)
        if t.name == "float":
            if v is None:
                return b"\x00"
            return b"\x08" + struct.pack("<d", to_float(v, self.name))
        if t.name == "bit":
            if v is None:
                return b"\x00"
            return b"\x01" + bytes([1 if to_int(v, "int", self.name) else 0])
        if t.name == "datetime":
            d = parse_stored_datetime(v) if v is not None else None
            return b"\x00" if d is None else b"\x08" + datetime_bytes(d)
        if t.name == "varbinary":
            if v is None:
                return struct.pack("<Q", PLP_NULL)
            data = v if isinstance(v, bytes) else str(v).encode("utf-8")
            return plp_bytes(data)
        # nvarchar
        if v is None:
            return struct.pack("<Q", PLP_NULL) if t.length is None else b"\xff\xff"
        text = text_of(v)
        data = text.encode("utf-16-le")
        if t.length is None:
            return plp_bytes(data)
        return struct.pack("<H", len(data)) + data


def text_of(v):
    if isinstance(v, bytes):
        return v.decode("utf-8", "replace")
    if isinstance(v, float):
        return repr(v)
    return str(v)


def to_int(v, typename, column):
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, int):
        return v
    if isinstance(v, float):
        if v != v or v in (float("inf"), float("-inf")):
            raise SqlError(8115, f"Arithmetic overflow error converting expression to data type {typename}.")
        return int(v)
    try:
        return int(str(v).strip())
    except ValueError:
        raise SqlError(245, f"Conversion failed when converting the nvarchar value '{v}' to data type {typename}.")


def to_float(v, column):
    if isinstance(v, (int, float)):
        return float(v)
    try:
        return float(str(v).strip())
    except ValueError:
        raise SqlError(8114, "Error converting data type nvarchar to float.")


# --- parameters from RPC calls -------------------------------------------------------------

class Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise SqlError(8009, "The incoming tabular data stream (TDS) remote procedure call (RPC) "
                                 "protocol stream is incorrect.")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def done(self):
        return self.pos >= len(self.data)


def read_plp(r):
    total = r.u64()
    if total == PLP_NULL:
        return None
    parts = []
    while True:
        n = r.u32()
        if n == 0:
            break
        parts.append(r.take(n))
    return b"".join(parts)


class Param:
    def __init__(self, name, typename, value, output=False):
        self.name, self.typename, self.value, self.output = name, typename, value, output


def read_param(r):
    name_len = r.u8()
    name = r.take(name_len * 2).decode("utf-16-le")
    status = r.u8()
    t = r.u8()
    if t in FIXED_SIZES:
        raw = r.take(FIXED_SIZES[t])
        return Param(name, type_name(t), fixed_value(t, raw), bool(status & 1))
    if t in (T_INTN, T_BITN, T_FLTN, T_MONEYN, T_DATETIMN, T_GUID):
        r.u8()
        n = r.u8()
        raw = r.take(n)
        return Param(name, type_name(t), None if n == 0 else sized_value(t, raw), bool(status & 1))
    if t in (T_DECIMALN, T_NUMERICN):
        r.u8()
        r.u8()
        scale = r.u8()
        n = r.u8()
        raw = r.take(n)
        value = None
        if n:
            mag = int.from_bytes(raw[1:], "little")
            value = (mag if raw[0] == 1 else -mag) / (10 ** scale)
            if scale == 0:
                value = int(value)
        return Param(name, "decimal", value, bool(status & 1))
    if t == T_DATEN:
        n = r.u8()
        raw = r.take(n)
        value = None if n == 0 else dt.datetime.combine(EPOCH_0001 + dt.timedelta(days=int.from_bytes(raw, "little")), dt.time())
        return Param(name, "date", value, bool(status & 1))
    if t in (T_TIMEN, T_DATETIME2N, T_DATETIMEOFFSETN):
        scale = r.u8()
        n = r.u8()
        raw = r.take(n)
        value = None
        if n:
            tlen = 3 if scale <= 2 else 4 if scale <= 4 else 5
            if t == T_TIMEN:
                units = int.from_bytes(raw[:tlen], "little")
                value = dt.datetime(1900, 1, 1) + dt.timedelta(microseconds=units * 10 ** 6 // 10 ** scale)
            else:
                units = int.from_bytes(raw[:tlen], "little")
                days = int.from_bytes(raw[tlen:tlen + 3], "little")
                value = dt.datetime.combine(EPOCH_0001 + dt.timedelta(days=days), dt.time()) \
                    + dt.timedelta(microseconds=units * 10 ** 6 // 10 ** scale)
        return Param(name, "datetime2", value, bool(status & 1))
    if t in (T_BIGVARCHR, T_BIGCHAR, T_NVARCHAR, T_NCHAR, T_BIGVARBIN, T_BIGBINARY):
        maxlen = r.u16()
        if t in (T_BIGVARCHR, T_BIGCHAR, T_NVARCHAR, T_NCHAR):
            r.take(5)
        if maxlen == 0xFFFF:
            raw = read_plp(r)
        else:
            n = r.u16()
            raw = None if n == 0xFFFF else r.take(n)
        typename = {T_BIGVARCHR: "varchar", T_BIGCHAR: "char", T_NVARCHAR: "nvarchar", T_NCHAR: "nchar",
                    T_BIGVARBIN: "varbinary", T_BIGBINARY: "binary"}[t]
        if maxlen == 0xFFFF:
            typename += "(max)"
        return Param(name, typename, decode_text(t, raw), bool(status & 1))
    if t in (T_TEXT, T_NTEXT, T_IMAGE):
        r.u32()
        if t != T_IMAGE:
            r.take(5)
        n = r.u32()
        raw = None if n == 0xFFFFFFFF else r.take(n)
        typename = {T_TEXT: "text", T_NTEXT: "ntext", T_IMAGE: "image"}[t]
        return Param(name, typename, decode_text(t, raw), bool(status & 1))
    raise SqlError(8009, f"The incoming tabular data stream (TDS) remote procedure call (RPC) protocol "
                         f"stream is incorrect. Parameter {name}: data type 0x{t:02X} is unknown.")


def type_name(t):
    return {T_NULL: "null", T_INT1: "tinyint", T_BIT: "bit", T_INT2: "smallint", T_INT4: "int", T_INT8: "bigint",
            T_FLT4: "real", T_FLT8: "float", T_DATETIME: "datetime", T_DATETIM4: "smalldatetime",
            T_MONEY: "money", T_MONEY4: "smallmoney", T_INTN: "int", T_BITN: "bit", T_FLTN: "float",
            T_MONEYN: "money", T_DATETIMN: "datetime", T_GUID: "uniqueidentifier"}[t]


def fixed_value(t, raw):
    if t == T_NULL:
        return None
    return sized_value({T_INT1: T_INTN, T_INT2: T_INTN, T_INT4: T_INTN, T_INT8: T_INTN, T_BIT: T_BITN,
                        T_FLT4: T_FLTN, T_FLT8: T_FLTN, T_DATETIME: T_DATETIMN, T_DATETIM4: T_DATETIMN,
                        T_MONEY: T_MONEYN, T_MONEY4: T_MONEYN}[t], raw)


def sized_value(t, raw):
    n = len(raw)
    if t == T_INTN:
        return int.from_bytes(raw, "little", signed=n > 1)
    if t == T_BITN:
        return 1 if raw[0] else 0
    if t == T_FLTN:
        return struct.unpack("<d" if n == 8 else "<f", raw)[0]
    if t == T_MONEYN:
        if n == 4:
            return struct.unpack("<i", raw)[0] / 10000
        hi, lo = struct.unpack("<iI", raw)
        return ((hi << 32) | lo) / 10000
    if t == T_DATETIMN:
        if n == 4:
            days, mins = struct.unpack("<HH", raw)
            return EPOCH_1900 + dt.timedelta(days=days, minutes=mins)
        days, ticks = struct.unpack("<iI", raw)
        return EPOCH_1900 + dt.timedelta(days=days, milliseconds=round(ticks * 10 / 3))
    if t == T_GUID:
        return raw.hex()
    return raw


def decode_text(t, raw):
    if raw is None:
        return None
    if t in (T_NVARCHAR, T_NCHAR, T_NTEXT):
        return raw.decode("utf-16-le")
    if t in (T_BIGVARCHR, T_BIGCHAR, T_TEXT):
        return raw.decode("cp1252", "replace")
    return bytes(raw)


def parse_param_decls(text):
    """'@P1 nvarchar(4000),@P2 int' -> [('p1', 'nvarchar(4000)'), ...]"""
    out = []
    for part in split_top_level(text or ""):
        m = re.match(r"@(\w+)\s+(.+?)(\s+out(put)?)?$", part.strip(), re.IGNORECASE)
        if m:
            out.append((m.group(1).lower(), m.group(2).strip().lower()))
    return out


# --- tokens --------------------------------------------------------------------------------

def done(token, status, count):
    return struct.pack("<BHHQ", token, status, 0xC1 if token != TOK_DONE else 0, count)


def envchange(kind, new, old):
    body = bytes([kind]) + b_varchar(new) + b_varchar(old)
    return bytes([TOK_ENVCHANGE]) + struct.pack("<H", len(body)) + body


def envchange_bytes(kind, new, old):
    body = bytes([kind, len(new)]) + new + bytes([len(old)]) + old
    return bytes([TOK_ENVCHANGE]) + struct.pack("<H", len(body)) + body


def message_token(token, number, text, severity, state):
    body = struct.pack("<iBB", number, state, severity) + us_varchar(text) + b_varchar(SERVER_NAME) \
        + b_varchar("") + struct.pack("<i", 1)
    return bytes([token]) + struct.pack("<H", len(body)) + body


def error_token(err):
    return message_token(TOK_ERROR, err.number, err.message, err.severity, err.state)


def info_token(number, text):
    return message_token(TOK_INFO, number, text, 0, 1)


def returnstatus(value):
    return bytes([TOK_RETURNSTATUS]) + struct.pack("<i", value)


def returnvalue(name, value, ordinal=0):
    return bytes([TOK_RETURNVALUE]) + struct.pack("<H", ordinal) + b_varchar(name or "") + bytes([1]) \
        + struct.pack("<IH", 0, 0x0001) + bytes([T_INTN, 4, 4]) + struct.pack("<i", value)
