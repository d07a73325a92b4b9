"""A SQL Server stand-in for tests: speaks TDS 7.4 on 127.0.0.1 and runs what it receives
against two SQLite files.

    tds-test-server FOLDER [--port N] [--password PW] [--login NAME] [--log FILE]
                    [--delay S] [--drop-mid-result N] [--refuse-logins] [--nocount off|default|force]
                    [--rate BYTES_PER_S] [--latency MS] [--hashbytes-limit BYTES]
                    [--block TABLE:SECONDS ...]
                    [--cut-after insert|update:TABLE ...]
                    [--encrypt off|on|required --tls-cert FILE --tls-key FILE]
                    [--schema FILE] [--control-port N]

FOLDER/MDE.sqlite and FOLDER/KORVANEX.sqlite are the databases MDE and KORVANEX. The first
line on standard output is "listening on 127.0.0.1:PORT"; SIGTERM ends the server, and so does
the end of the process that started it.

Not a database server: a test double. It reads the T-SQL it is sent with its own rewrite into
SQLite (tsql.py) and answers as SQL Server 2019 with the collation Latin1_General_CI_AS and
default settings: SQLite's own syntax and functions (LIMIT, ||, length(), julianday(), max(a, b),
rtrim(x, y) ...) are refused with SQL Server's error numbers; text compares, groups and sorts
without regard to case and trailing blanks ('ß' = 'ss'); division by zero, int overflow and text
that is no number fail (8134, 8115, 245); DATEDIFF (every date part, 535 on overflow),
DATEDIFF_BIG, DATEADD, HASHBYTES, DATALENGTH, LEN, TOP; BEGIN TRAN, COMMIT and ROLLBACK with
@@TRANCOUNT and @@ROWCOUNT; the session's DATEFORMAT for text written into date-time columns.
Column types come from the SQL Server schema script (database/schema_mssql.sql, or --schema
FILE), so results carry int, bigint, float, bit, nvarchar, datetime and varbinary(max) as a server
sends them, and an int IDENTITY column that runs past 2147483647 fails the INSERT with 8115.

Encryption as SQL Server negotiates it in TDS 7.x (the pre-login ENCRYPTION option): off (the
default) declines it, as a server without a certificate does; on encrypts what the client asks
for (the whole session, or the login packet only); required encrypts the whole session and
closes the connection of a client that cannot encrypt. The TLS handshake (TLS 1.2) travels in
PRELOGIN packets; --tls-cert and --tls-key (PEM) are the server's certificate chain and key.
The log tells the outcome of each handshake.

Fault switches, as options or as lines on standard input while it runs (each answered with
one "ok ..." line on standard output; with --control-port, over that TCP connection instead):
    delay S               answer every request S seconds late (0 ends it)
    drop N [K]            let K result sets with rows pass, then cut the next N after their
                          first row and close the connection
    refuse-logins on|off  close every new connection right after it is accepted
    nocount default|force|off
                          default: sessions start with NOCOUNT ON, SET NOCOUNT OFF helps;
                          force: no row counts at all, whatever the session sets
    stats                 "ok logins=N batches=N rpcs=N requests=N sent=N" (requests: every
                          message a client sent after its login; sent: bytes sent to clients)
    reset-stats
    rate BYTES_PER_S      send at most that many bytes a second to each client, as a slow
                          line would (0 ends it)
    latency MS            hold every message to a client MS milliseconds before its first
                          byte leaves, as a long line would (0 ends it)
    hashbytes-limit N     HASHBYTES of more than N bytes fails the statement with 8152, as on
                          SQL Server before 2016 (N = 8000); 0, the default, takes any size
    block TABLE SECONDS   hold TABLE as the plant's data collection does while it writes with
                          its locks: statements touching TABLE wait until SECONDS have passed
                          or 'block TABLE 0' lets go, or until the session's SET LOCK_TIMEOUT
                          (milliseconds; -1, the default, waits) runs out, then fail with
                          1222 'Lock request time out period exceeded.'
    cut-after insert|update TABLE [N]
                          the next N (default 1) INSERTs or UPDATEs on TABLE are written and
                          committed (in a transaction: at its COMMIT; a rolled-back one does
                          not count), then the connection is cut instead of answering;
                          'cut-after off' ends it
"""

import argparse
import os
import signal
import socket
import socketserver
import sys
import threading
import time

from .errors import Dropped
from .schema import parse_schema
from .session import Session
from .state import STATE
from .tls import server_context


# --- server, control, main -----------------------------------------------------------------

class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if STATE.refuse_logins:
            STATE.log("connection refused (switch)")
            return
        srv = self.server
        session = Session(srv.folder, srv.schema, sock, srv.password, srv.login)
        try:
            session.run()
        except Dropped:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        except (ConnectionError, OSError):
            pass
        finally:
            session.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def switch(words):
    """One switch line, from standard input or from an option; returns the answer line."""
    cmd, arg = words[0], (words[1] if len(words) > 1 else "")
    try:
        with STATE.lock:
            if cmd == "delay":
                STATE.delay = float(arg or 0)
                return f"ok delay {STATE.delay}"
            if cmd == "drop":
                STATE.drops = int(arg or 1)
                STATE.drop_skip = int(words[2]) if len(words) > 2 else 0
                return f"ok drop {STATE.drops} after {STATE.drop_skip}"
            if cmd == "refuse-logins":
                STATE.refuse_logins = arg == "on"
                return f"ok refuse-logins {'on' if STATE.refuse_logins else 'off'}"
            if cmd == "nocount":
                STATE.nocount = arg if arg in ("default", "force") else "off"
                return f"ok nocount {STATE.nocount}"
            if cmd == "rate":
                STATE.rate = max(0, int(arg or 0))
                return f"ok rate {STATE.rate}"
            if cmd == "latency":
                STATE.latency = max(0.0, float(arg or 0))
                return f"ok latency {STATE.latency:g}"
            if cmd == "block" and len(words) == 3:
                STATE.block(words[1], float(words[2]))
                return f"ok block {words[1]} {float(words[2]):g}"
            if cmd == "cut-after" and words[1:] == ["off"]:
                STATE.cuts.clear()
                return "ok cut-after off"
            if cmd == "cut-after" and len(words) in (3, 4) and arg in ("insert", "update"):
                count = int(words[3]) if len(words) == 4 else 1
                STATE.cuts[(arg, words[2].lower())] = count
                return f"ok cut-after {arg} {words[2]} {count}"
            if cmd == "hashbytes-limit":
                STATE.hashbytes_limit = max(0, int(arg or 0))
                return f"ok hashbytes-limit {STATE.hashbytes_limit}"
            if cmd == "stats":
                return (f"ok logins={STATE.logins} batches={STATE.batches} rpcs={STATE.rpcs} "
                        f"requests={STATE.requests} sent={STATE.sent}")
            if cmd == "reset-stats":
                STATE.logins = STATE.batches = STATE.rpcs = STATE.requests = STATE.sent = 0
                return "ok reset-stats"
    except ValueError:
        return f"error bad value in: {' '.join(words)}"
    return f"error unknown command {cmd}"


def control_loop(server):
    for line in sys.stdin:
        words = line.split()
        if words:
            print(switch(words), flush=True)


def control_over_tcp(server, listener):
    """Switch lines over the first connection to the control port, for a client that cannot
    hold the server's standard input (a Windows program under Wine starts Unix programs without
    pipes it could keep). The end of that connection, however its client ended, ends the
    server; so does nobody connecting within a minute."""
    listener.settimeout(60)
    try:
        conn, _ = listener.accept()
    except OSError:
        server.shutdown()
        return
    finally:
        listener.close()
    conn.settimeout(None)
    with conn, conn.makefile("rw", encoding="utf-8", newline="\n") as line:
        try:
            for text in line:
                words = text.split()
                if words:
                    line.write(switch(words) + "\n")
                    line.flush()
        except OSError:
            pass
    server.shutdown()


def parser():
    ap = argparse.ArgumentParser(prog="tds-test-server", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folder")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--password", default="quenlo")
    ap.add_argument("--login", default="", help="the only login accepted (default: any)")
    ap.add_argument("--schema", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                     "database", "schema_mssql.sql"))
    ap.add_argument("--log", default="")
    ap.add_argument("--delay", type=float, default=0.0)
    ap.add_argument("--drop-mid-result", type=int, default=0)
    ap.add_argument("--refuse-logins", action="store_true")
    ap.add_argument("--nocount", choices=["off", "default", "force"], default="off")
    ap.add_argument("--block", action="append", default=[], metavar="TABLE:SECONDS",
                    help="hold TABLE for SECONDS from the start, as a writer with its locks would")
    ap.add_argument("--cut-after", action="append", default=[], metavar="insert|update:TABLE",
                    help="cut the connection right after the next INSERT or UPDATE on TABLE is committed")
    ap.add_argument("--rate", type=int, default=0, metavar="BYTES_PER_S",
                    help="send at most this many bytes a second to each client (0: no limit)")
    ap.add_argument("--latency", type=float, default=0.0, metavar="MS",
                    help="hold every message to a client this many milliseconds before sending it")
    ap.add_argument("--hashbytes-limit", type=int, default=0, metavar="BYTES",
                    help="HASHBYTES of more than BYTES fails with 8152, as before SQL Server 2016 (8000)")
    ap.add_argument("--encrypt", choices=["off", "on", "required"], default="off")
    ap.add_argument("--tls-cert", default="")
    ap.add_argument("--tls-key", default="")
    ap.add_argument("--control-port", type=int, default=-1, metavar="N",
                    help="switch lines over the first connection to 127.0.0.1:N (0: a free port) "
                         "instead of standard input; its end ends the server")
    return ap


def apply_switch_options(args):
    """The switches given as options, through the same function as the input lines; an error
    text for a bad one, else None."""
    lines = [["delay", str(args.delay)], ["refuse-logins", "on" if args.refuse_logins else "off"],
             ["nocount", args.nocount], ["rate", str(args.rate)], ["latency", str(args.latency)],
             ["hashbytes-limit", str(args.hashbytes_limit)]]
    if args.drop_mid_result:
        lines.append(["drop", str(args.drop_mid_result)])
    for given in args.block:
        table, _, seconds = given.rpartition(":")
        lines.append(["block", table, seconds])
    for given in args.cut_after:
        kind, _, table = given.partition(":")
        lines.append(["cut-after", kind, table])
    for words in lines:
        answer = switch(words)
        if not answer.startswith("ok"):
            return f"{' '.join(words)}: {answer}"
    return None


def main():
    args = parser().parse_args()

    for name in ("MDE.sqlite", "KORVANEX.sqlite"):
        if not os.path.isfile(os.path.join(args.folder, name)):
            print(f"missing {os.path.join(args.folder, name)}", file=sys.stderr)
            return 2
    error = apply_switch_options(args)
    if error:
        print(error, file=sys.stderr)
        return 2
    if args.encrypt != "off":
        if not args.tls_cert or not args.tls_key:
            print("--encrypt on|required needs --tls-cert and --tls-key", file=sys.stderr)
            return 2
        Session.tls_context = server_context(args.tls_cert, args.tls_key)
    Session.encrypt_mode = args.encrypt
    if args.log:
        STATE.log_file = open(args.log, "a", encoding="utf-8")

    server = Server(("127.0.0.1", args.port), Handler)
    server.folder = os.path.abspath(args.folder)
    server.schema = parse_schema(args.schema)
    server.password, server.login = args.password, args.login

    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown, daemon=True).start())

    # A test that crashes sends no SIGTERM: the server also ends with the process that started it.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        server.shutdown()

    threading.Thread(target=watch_parent, daemon=True).start()
    if args.control_port >= 0:
        listener = socket.create_server(("127.0.0.1", args.control_port))
        print(f"listening on 127.0.0.1:{server.server_address[1]} control 127.0.0.1:{listener.getsockname()[1]}",
              flush=True)
        threading.Thread(target=control_over_tcp, args=(server, listener), daemon=True).start()
    else:
        print(f"listening on 127.0.0.1:{server.server_address[1]}", flush=True)
        threading.Thread(target=control_loop, args=(server,), daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
