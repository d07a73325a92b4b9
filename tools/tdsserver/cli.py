"""A SQL Server stand-in for tests: speaks TDS 7.4 on 127.0.0.1 and runs what it receives
against two SQLite files.

    tds-test-server FOLDER [--port N] [--password PW] [--login NAME] [--log FILE]
                    [--delay S] [--drop-mid-result N] [--refuse-logins] [--nocount off|default|force]
                    [--encrypt off|on|required --tls-cert FILE --tls-key FILE]

FOLDER/MDE.sqlite and FOLDER/KORVANEX.sqlite are the databases MDE and KORVANEX. The first
line on standard output is "listening on 127.0.0.1:PORT"; SIGTERM ends the server, and so does
the end of the process that started it.

Not a database server: a test double. It reads the T-SQL it is sent with its own small
rewrite into SQLite, enough for the terminal's statements: TOP (n), DATEDIFF(s|mi|dd, a, b)
with SQL Server's overflow error, len(), the session's DATEFORMAT for text written into
date-time columns, and text comparison that ignores case and trailing blanks
(Latin1_General_CI_AS). Column types come from the SQL Server schema script, so results
carry int, bigint, float, bit, nvarchar, datetime and varbinary(max) as a server sends them.

Encryption as SQL Server negotiates it in TDS 7.x (the pre-login ENCRYPTION option): off (the
default) declines it, as a server without a certificate does; on encrypts what the client asks
for (the whole session, or the login packet only); required encrypts the whole session and
closes the connection of a client that cannot encrypt. The TLS handshake (TLS 1.2) travels in
PRELOGIN packets; --tls-cert and --tls-key (PEM) are the server's certificate chain and key.
The log tells the outcome of each handshake.

Fault switches, as options or as lines on standard input while it runs (each answered with
one "ok ..." line on standard output):
    delay S               answer every request S seconds late (0 ends it)
    drop N [K]            let K result sets with rows pass, then cut the next N after their
                          first row and close the connection
    refuse-logins on|off  close every new connection right after it is accepted
    nocount default|force|off
                          default: sessions start with NOCOUNT ON, SET NOCOUNT OFF helps;
                          force: no row counts at all, whatever the session sets
    stats                 "ok logins=N batches=N rpcs=N requests=N" (requests: every
                          message a client sent after its login)
    reset-stats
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
            if session.conn is not None:
                session.conn.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def control_loop(server):
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd, arg = words[0], (words[1] if len(words) > 1 else "")
        with STATE.lock:
            if cmd == "delay":
                STATE.delay = float(arg or 0)
                answer = f"ok delay {STATE.delay}"
            elif cmd == "drop":
                STATE.drops = int(arg or 1)
                STATE.drop_skip = int(words[2]) if len(words) > 2 else 0
                answer = f"ok drop {STATE.drops} after {STATE.drop_skip}"
            elif cmd == "refuse-logins":
                STATE.refuse_logins = arg == "on"
                answer = f"ok refuse-logins {'on' if STATE.refuse_logins else 'off'}"
            elif cmd == "nocount":
                STATE.nocount = arg if arg in ("default", "force") else "off"
                answer = f"ok nocount {STATE.nocount}"
            elif cmd == "stats":
                answer = (f"ok logins={STATE.logins} batches={STATE.batches} rpcs={STATE.rpcs} "
                          f"requests={STATE.requests}")
            elif cmd == "reset-stats":
                STATE.logins = STATE.batches = STATE.rpcs = STATE.requests = 0
                answer = "ok reset-stats"
            else:
                answer = f"error unknown command {cmd}"
        print(answer, flush=True)


def main():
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
    ap.add_argument("--encrypt", choices=["off", "on", "required"], default="off")
    ap.add_argument("--tls-cert", default="")
    ap.add_argument("--tls-key", default="")
    args = ap.parse_args()
    if args.encrypt != "off":
        if not args.tls_cert or not args.tls_key:
            print("--encrypt on|required needs --tls-cert and --tls-key", file=sys.stderr)
            return 2
        Session.tls_context = server_context(args.tls_cert, args.tls_key)
    Session.encrypt_mode = args.encrypt

    for name in ("MDE.sqlite", "KORVANEX.sqlite"):
        if not os.path.isfile(os.path.join(args.folder, name)):
            print(f"missing {os.path.join(args.folder, name)}", file=sys.stderr)
            return 2
    STATE.delay, STATE.drops = args.delay, args.drop_mid_result
    STATE.refuse_logins, STATE.nocount = args.refuse_logins, args.nocount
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
