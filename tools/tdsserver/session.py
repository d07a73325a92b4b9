"""One client session: login, batches, RPC calls, one statement at a time."""

import ssl
import struct
import time

from .engine import Engine
from .errors import Dropped, SqlError
from .protocol import (
    COLLATION, DONE_ATTN, DONE_COUNT, DONE_ERROR, DONE_FINAL, DONE_MORE, PKT_ATTENTION,
    PKT_LOGIN7, PKT_PRELOGIN, PKT_REPLY, PKT_RPC, PKT_SQL_BATCH, PKT_TRANSACTION, TOK_COLMETADATA, TOK_DONE,
    TOK_DONEINPROC, TOK_DONEPROC, TOK_LOGINACK, TOK_ROW, OutColumn, Reader, b_varchar, done, envchange,
    envchange_bytes, error_token, info_token, parse_param_decls, read_param, returnstatus, returnvalue)
from .schema import ColType
from .state import STATE
from .tls import ENCRYPT_NOT_SUP, ENCRYPT_OFF, ENCRYPT_REQ, answer, handshake
from .tsql import split_statements, tokenize


class Session(Engine):
    # Set by the server: the ENCRYPTION switch (off, on, required) and its TLS context.
    encrypt_mode = "off"
    tls_context = None

    def __init__(self, folder, schema, sock, password, login):
        super().__init__(folder, schema)
        self.sock = sock
        self.password, self.login = password, login
        self.packet_size = 4096
        self.nocount = STATE.nocount in ("default", "force")
        self.prepared = {}
        self.next_handle = 1
        self.sleep, self.clock = time.sleep, time.monotonic  # a test puts its own clock here
        self.uncommitted_writes = []  # (kind, table, name) a 'cut-after' switch may wait for

    def forced_nocount(self):
        return STATE.nocount == "force"

    def after_write(self, rw):
        # Switch 'cut-after': the row is written and committed, the answer never leaves. In a
        # transaction the write counts at its COMMIT; a rolled-back one never does.
        if rw.kind in ("insert", "update") and rw.table:
            self.uncommitted_writes.append((rw.kind, rw.table, rw.table_names[0]))
            if self.trancount == 0:
                self.cut_if_switched()

    def commit(self):
        result = super().commit()
        if self.trancount == 0:
            self.cut_if_switched()
        return result

    def rollback(self):
        self.uncommitted_writes = []
        return super().rollback()

    def cut_if_switched(self):
        writes, self.uncommitted_writes = self.uncommitted_writes, []
        for kind, table, name in writes:
            if STATE.take_cut(kind, table):
                STATE.log(f"connection cut after the committed {kind} into {name}")
                raise Dropped()

    def before_statement(self, rw):
        # A writer holding the table's locks (switch 'block'): wait for it, as long as the
        # session's LOCK_TIMEOUT allows.
        if not STATE.wait_for_tables(set(rw.tables), self.lock_timeout):
            STATE.log(f"lock time-out on {', '.join(rw.table_names)}")
            raise SqlError(1222, "Lock request time out period exceeded.", 16, 51)

    # -- packets --

    def recv_exact(self, n):
        buf = bytearray()
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise ConnectionError("closed")
            buf += chunk
        return bytes(buf)

    def recv_message(self):
        data = bytearray()
        while True:
            header = self.recv_exact(8)
            ptype, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
            data += self.recv_exact(length - 8)
            if status & 0x01:
                return ptype, bytes(data)

    def send_message(self, payload, ptype=PKT_REPLY, cut_at=None):
        body = self.packet_size - 8
        chunks = [payload[k:k + body] for k in range(0, len(payload), body)] or [b""]
        out = bytearray()
        for n, chunk in enumerate(chunks):
            last = n == len(chunks) - 1
            out += struct.pack(">BBHHBB", ptype, 1 if last else 0, len(chunk) + 8, 0, (n + 1) % 256, 0) + chunk
        if cut_at is not None:
            self.send_throttled(bytes(out[:cut_at]))
            raise Dropped()
        self.send_throttled(bytes(out))

    def send_throttled(self, data):
        """Sends data as the rate and latency switches say: late, and no faster than the rate."""
        latency, rate = STATE.latency, STATE.rate
        with STATE.lock:
            STATE.sent += len(data)
        if latency > 0:
            self.sleep(latency / 1000)
        if rate <= 0:
            self.sock.sendall(data)
            return
        # Slices of a twentieth of a second keep the pace even within one packet.
        piece = max(1, rate // 20)
        start = self.clock()
        for k in range(0, len(data), piece):
            chunk = data[k:k + piece]
            self.sock.sendall(chunk)
            ahead = start + (k + len(chunk)) / rate - self.clock()
            if ahead > 0:
                self.sleep(ahead)

    # -- the conversation --

    def run(self):
        ptype, data = self.recv_message()
        if ptype != PKT_PRELOGIN:
            return
        encryption = self.prelogin(data)
        if encryption is None:
            return
        if encryption != ENCRYPT_NOT_SUP:
            try:
                self.sock = handshake(self.tls_context, self)
            except (ssl.SSLError, ConnectionError) as err:
                STATE.log(f"tls handshake failed: {err}")
                return
            STATE.log(f"tls handshake done: {self.sock.tls.version()} {self.sock.tls.cipher()[0]}")
        ptype, data = self.recv_message()
        if encryption == ENCRYPT_OFF:
            # The client encrypted its login only; the rest of the session is in clear.
            self.sock = self.sock.plain()
        if ptype != PKT_LOGIN7:
            STATE.log(f"after prelogin: packet type {ptype}, not a login")
            return
        if not self.login7(data):
            return
        while True:
            ptype, data = self.recv_message()
            with STATE.lock:
                STATE.requests += 1
            if STATE.delay > 0:
                time.sleep(STATE.delay)
            if ptype == PKT_SQL_BATCH:
                with STATE.lock:
                    STATE.batches += 1
                self.sql_batch(data)
            elif ptype == PKT_RPC:
                with STATE.lock:
                    STATE.rpcs += 1
                self.rpc(data)
            elif ptype == PKT_ATTENTION:
                STATE.log("attention")
                self.send_message(done(TOK_DONE, DONE_ATTN, 0))
            elif ptype == PKT_TRANSACTION:
                STATE.log("transaction manager request")
                self.send_message(done(TOK_DONE, DONE_FINAL, 0))
            else:
                STATE.log(f"unknown packet type {ptype}")
                self.send_message(error_token(SqlError(4002, "The incoming tabular data stream (TDS) protocol "
                                                             "stream is incorrect.")) + done(TOK_DONE, DONE_ERROR, 0))

    def prelogin(self, data):
        options = {}
        pos = 0
        while pos < len(data) and data[pos] != 0xFF:
            token, offset, length = data[pos], *struct.unpack(">HH", data[pos + 1:pos + 5])
            options[token] = data[offset:offset + length]
            pos += 5
        enc = options.get(1, b"\x00")[0] if options.get(1) else 0
        reply = answer(self.encrypt_mode, enc)
        STATE.log(f"prelogin encryption={enc} answer={ENCRYPT_REQ if reply is None else reply}")
        # Version, the encryption answer, instance ok, no thread id, no MARS.
        values = [(0, bytes([16, 0, 0x10, 0x00, 0, 0])), (1, bytes([ENCRYPT_REQ if reply is None else reply])),
                  (2, b"\x00"), (4, b"\x00")]
        header_len = 5 * len(values) + 1
        head, body = bytearray(), bytearray()
        for token, value in values:
            head += struct.pack(">BHH", token, header_len + len(body), len(value))
            body += value
        head += b"\xff"
        self.send_message(bytes(head + body))
        return reply

    def login7(self, data):
        if STATE.delay > 0:
            time.sleep(STATE.delay)

        def field(offset_pos):
            off, n = struct.unpack("<HH", data[offset_pos:offset_pos + 4])
            return data[off:off + 2 * n]

        self.packet_size = max(512, min(32767, struct.unpack("<I", data[8:12])[0] or 4096))
        user = field(40).decode("utf-16-le")
        raw_pw = field(44)
        password = bytes(((b ^ 0xA5) >> 4) | (((b ^ 0xA5) & 0x0F) << 4) for b in raw_pw).decode("utf-16-le")
        database = field(68).decode("utf-16-le") or "MDE"
        app = field(48).decode("utf-16-le")
        with STATE.lock:
            STATE.logins += 1
        STATE.log(f"login user={user} database={database} app={app} host={field(36).decode('utf-16-le')} "
                  f"packet_size={self.packet_size}")
        if password != self.password or (self.login and user.lower() != self.login.lower()) \
                or user.startswith("refuse-"):
            # A login named "refuse-N" is refused with error N (18486 locked, 18487 expired ...).
            err = SqlError(int(user[7:]) if user[7:].isdigit() else 18456, f"Login failed for user '{user}'.", 14, 1)
            self.send_message(error_token(err) + done(TOK_DONE, DONE_ERROR, 0))
            return False
        try:
            self.use(database)
        except SqlError as err:
            self.send_message(error_token(err) + done(TOK_DONE, DONE_ERROR, 0))
            return False
        out = bytearray()
        out += envchange(1, database, "master")
        out += info_token(5701, f"Changed database context to '{database}'.")
        out += envchange_bytes(7, COLLATION, b"")
        out += envchange(2, "us_english", "")
        out += info_token(5703, "Changed language setting to us_english.")
        prog = b_varchar("Microsoft SQL Server")
        body = bytes([1]) + bytes([0x74, 0x00, 0x00, 0x04]) + prog + bytes([16, 0, 0x10, 0x00])
        out += bytes([TOK_LOGINACK]) + struct.pack("<H", len(body)) + body
        out += envchange(4, str(self.packet_size), "4096")
        out += done(TOK_DONE, DONE_FINAL, 0)
        self.send_message(bytes(out))
        return True

    # -- requests --

    def sql_batch(self, data):
        r = Reader(data)
        skip_all_headers(r)
        sql = data[r.pos:].decode("utf-16-le")
        STATE.log("batch " + sql)
        out = bytearray()
        try:
            stmts = split_statements(tokenize(sql))
        except SqlError as err:
            self.send_message(error_token(err) + done(TOK_DONE, DONE_ERROR, 0))
            return
        for n, toks in enumerate(stmts):
            last = n == len(stmts) - 1
            try:
                out += self.statement(toks, {}, {}, TOK_DONE, more=not last)
            except SqlError as err:
                out += error_token(err) + done(TOK_DONE, DONE_ERROR | (0 if last else DONE_MORE), 0)
            except Dropped:
                raise
        if not stmts:
            out += done(TOK_DONE, DONE_FINAL, 0)
        self.send_result(out)

    def send_result(self, out, has_rows=False):
        if self.cut_pending is not None:
            cut, self.cut_pending = self.cut_pending, None
            STATE.log("dropping the connection mid-result")
            self.send_message(bytes(out), cut_at=cut)
        self.send_message(bytes(out))

    cut_pending = None

    def rpc(self, data):
        r = Reader(data)
        skip_all_headers(r)
        name_len = r.u16()
        if name_len == 0xFFFF:
            proc_id = r.u16()
            proc = {1: "sp_cursor", 2: "sp_cursoropen", 3: "sp_cursorprepare", 4: "sp_cursorexecute",
                    5: "sp_cursorprepexec", 6: "sp_cursorunprepare", 7: "sp_cursorfetch", 8: "sp_cursoroption",
                    9: "sp_cursorclose", 10: "sp_executesql", 11: "sp_prepare", 12: "sp_execute",
                    13: "sp_prepexec", 14: "sp_prepexecrpc", 15: "sp_unprepare"}.get(proc_id, f"proc#{proc_id}")
        else:
            proc = r.take(name_len * 2).decode("utf-16-le")
        r.u16()
        try:
            params = []
            while not r.done() and r.data[r.pos] not in (0x80, 0xFF):
                params.append(read_param(r))
            out = self.call(proc.lower(), params)
        except SqlError as err:
            STATE.log(f"rpc {proc} error {err.number}: {err.message}")
            out = error_token(err) + done(TOK_DONEPROC, DONE_ERROR, 0)
        self.send_result(out)

    def call(self, proc, params):
        def text(p):
            return p.value if isinstance(p.value, str) else ""

        if proc == "sp_executesql":
            sql, decls = text(params[0]), text(params[1]) if len(params) > 1 else ""
            values = params[2:]
            STATE.log(f"rpc sp_executesql {sql} | {decls} | {describe_params(values)}")
            return self.run_with_params(sql, decls, values) + returnstatus(0) + done(TOK_DONEPROC, DONE_FINAL, 0)
        if proc == "sp_prepexec":
            decls, sql = text(params[1]), text(params[2])
            values = params[3:]
            handle = self.prepare(sql, decls)
            STATE.log(f"rpc sp_prepexec handle={handle} {sql} | {decls} | {describe_params(values)}")
            body = self.run_with_params(sql, decls, values)
            return body + returnstatus(0) + returnvalue(params[0].name, handle) + done(TOK_DONEPROC, DONE_FINAL, 0)
        if proc == "sp_prepare":
            decls, sql = text(params[1]), text(params[2])
            handle = self.prepare(sql, decls)
            STATE.log(f"rpc sp_prepare handle={handle} {sql} | {decls}")
            return returnstatus(0) + returnvalue(params[0].name, handle) + done(TOK_DONEPROC, DONE_FINAL, 0)
        if proc == "sp_execute":
            handle = params[0].value
            if handle not in self.prepared:
                raise SqlError(8179, f"Could not find prepared statement with handle {handle}.")
            sql, decls = self.prepared[handle]
            STATE.log(f"rpc sp_execute handle={handle} | {describe_params(params[1:])}")
            return self.run_with_params(sql, decls, params[1:]) + returnstatus(0) + done(TOK_DONEPROC, DONE_FINAL, 0)
        if proc == "sp_unprepare":
            STATE.log(f"rpc sp_unprepare handle={params[0].value if params else None}")
            if params:
                self.prepared.pop(params[0].value, None)
            return returnstatus(0) + done(TOK_DONEPROC, DONE_FINAL, 0)
        if proc == "sp_cursoropen" and len(params) >= 2:
            # SQL Server runs a statement that returns no rows directly and says so; a cursor
            # over rows is beyond this test double.
            sql = text(params[1])
            STATE.log(f"rpc sp_cursoropen {sql}")
            stmts = split_statements(tokenize(sql))
            if any(t[0].up == "SELECT" for t in stmts if t):
                raise SqlError(16937, "A server cursor is not allowed on a remote stored procedure or stored "
                                      "procedure with more than one SELECT statement.")
            body = bytearray()
            for toks in stmts:
                body += self.statement(toks, {}, {}, TOK_DONEINPROC, more=True)
            body += info_token(16954, "Executing SQL directly; no cursor.")
            out = bytes(body) + returnstatus(0)
            for ordinal, p in enumerate(params):
                if p.output:
                    out += returnvalue(p.name, 0 if ordinal == 0 else (p.value or 0), ordinal)
            return out + done(TOK_DONEPROC, DONE_FINAL, 0)
        STATE.log(f"rpc {proc} (unknown) {describe_params(params)}")
        raise SqlError(2812, f"Could not find stored procedure '{proc}'.")

    def prepare(self, sql, decls):
        handle = self.next_handle
        self.next_handle += 1
        self.prepared[handle] = (sql, decls)
        return handle

    def run_with_params(self, sql, decls, values):
        declared = parse_param_decls(decls)
        named = {}
        types = {}
        for k, p in enumerate(values):
            key = p.name.lstrip("@").lower() if p.name else (declared[k][0] if k < len(declared) else f"p{k + 1}")
            named[key] = p.value
            types[key] = declared[k][1] if k < len(declared) and not p.name else p.typename
            for dname, dtype in declared:
                if dname == key:
                    types[key] = dtype
        stmts = split_statements(tokenize(sql))
        out = bytearray()
        for n, toks in enumerate(stmts):
            out += self.statement(toks, named, types, TOK_DONEINPROC, more=True)
        return bytes(out)

    # -- one statement --

    def statement(self, toks, params, types, done_tok, more):
        flag_more = DONE_MORE if more else 0
        if toks and toks[0].up in ("EXEC", "EXECUTE") and len(toks) > 1:
            toks = toks[1:]
        if toks and toks[0].up.startswith("SP_DATATYPE_INFO"):
            return self.datatype_info(toks, done_tok, flag_more)
        return self.encode(self.execute(toks, params, types), done_tok, flag_more)

    def encode(self, result, done_tok, flag_more):
        out = bytearray()
        for change in result.env:
            if change[0] == "database":
                out += envchange(1, change[1], change[2])
                out += info_token(5701, f"Changed database context to '{change[1]}'.")
            elif change[0] == "begin":
                out += envchange_bytes(8, change[1], b"")
            else:
                out += envchange_bytes(9 if change[0] == "commit" else 10, b"", change[1])
        count_flag = 0 if self.nocount or result.count is None else DONE_COUNT
        if result.columns is None:
            return bytes(out) + done(done_tok, flag_more | count_flag, result.count or 0)
        out += bytes([TOK_COLMETADATA]) + struct.pack("<H", len(result.columns))
        for c in result.columns:
            out += c.metadata()
        first_row_end = None
        for row in result.rows:
            out += bytes([TOK_ROW])
            for c, v in zip(result.columns, row):
                out += c.value(v)
            if first_row_end is None:
                first_row_end = len(out)
        out += done(done_tok, flag_more | count_flag, len(result.rows))
        if result.rows and STATE.take_drop():
            # Header of the first packet plus the metadata and the first row: the client has
            # started to read when the line goes dead.
            self.cut_pending = 8 + first_row_end
        return bytes(out)

    def datatype_info(self, toks, done_tok, flag_more):
        """What the ODBC driver asks for SQLGetTypeInfo; only date-time types are described."""
        names = ["TYPE_NAME", "DATA_TYPE", "PRECISION", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS",
                 "NULLABLE", "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "MONEY", "AUTO_INCREMENT",
                 "LOCAL_TYPE_NAME", "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB",
                 "NUM_PREC_RADIX", "INTERVAL_PRECISION", "USERTYPE"]
        text_cols = {"TYPE_NAME", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS", "LOCAL_TYPE_NAME"}
        cols = [OutColumn(n, ColType("nvarchar", 128) if n in text_cols else ColType("int")) for n in names]
        wanted = int(toks[1].text) if len(toks) > 1 and toks[1].kind == "number" else None
        rows = []
        if wanted in (None, 11, 93):
            rows.append(["datetime", wanted or 11, 23, "'", "'", None, 1, 0, 3, None, 0, None, "datetime", 3, 3,
                         9, 3, None, None, 12])
        out = bytearray([TOK_COLMETADATA]) + struct.pack("<H", len(cols))
        for c in cols:
            out += c.metadata()
        for row in rows:
            out += bytes([TOK_ROW])
            for c, v in zip(cols, row):
                out += c.value(v)
        return bytes(out) + done(done_tok, flag_more | (0 if self.nocount else DONE_COUNT), len(rows))


def describe_params(values):
    out = []
    for p in values:
        v = p.value
        if isinstance(v, (bytes, str)) and len(v) > 60:
            v = f"<{len(v)}>"
        out.append(f"{p.name or '?'}:{p.typename}={v!r}")
    return ", ".join(out)


def skip_all_headers(r):
    total = struct.unpack("<I", r.data[r.pos:r.pos + 4])[0]
    # TDS 7.2 and later put ALL_HEADERS in front; their length counts itself.
    if 4 <= total <= len(r.data) - r.pos and total < 1024:
        r.pos += total
