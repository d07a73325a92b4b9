"""TLS inside TDS 7.x, as SQL Server does it.

The pre-login answer decides: ENCRYPT_NOT_SUP (2) keeps the session in clear; ENCRYPT_OFF (0)
encrypts the login packet only; ENCRYPT_ON (1) and ENCRYPT_REQ (3) encrypt the whole session.
The handshake travels as the payload of PRELOGIN (0x12) packets in both directions; once it is
done, TLS records go on the socket as they are, with TDS packets inside them.
"""

import ssl

ENCRYPT_OFF, ENCRYPT_ON, ENCRYPT_NOT_SUP, ENCRYPT_REQ = 0, 1, 2, 3


def answer(mode, client):
    """The server's ENCRYPTION answer to the client's, for the server switch mode
    (off: no certificate; on: a certificate, the client chooses; required: forced).
    None means: answer ENCRYPT_REQ, then close, as a forcing server does with a client that
    cannot encrypt."""
    if mode == "off":
        return ENCRYPT_NOT_SUP
    if mode == "on":
        if client == ENCRYPT_NOT_SUP:
            return ENCRYPT_NOT_SUP
        return ENCRYPT_OFF if client == ENCRYPT_OFF else ENCRYPT_ON
    if client == ENCRYPT_NOT_SUP:
        return None
    return ENCRYPT_ON


def server_context(cert_file, key_file):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert_file, key_file)
    # SQL Server carries TLS 1.2 inside TDS 7.x; TLS 1.3 belongs to TDS 8, where TLS comes first.
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    # A session ticket would come after the handshake, where a client no longer reads
    # pre-login packets.
    ctx.options |= ssl.OP_NO_TICKET
    return ctx


class TlsSocket:
    """The session's socket once the handshake is done: recv and sendall through TLS records."""

    def __init__(self, sock, tls, incoming, outgoing):
        self.sock, self.tls, self.incoming, self.outgoing = sock, tls, incoming, outgoing

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.sock.sendall(data)

    def recv(self, n):
        while True:
            try:
                return self.tls.read(n)
            except ssl.SSLWantReadError:
                raw = self.sock.recv(65536)
                if not raw:
                    return b""
                self.incoming.write(raw)
            except ssl.SSLZeroReturnError:
                return b""

    def sendall(self, data):
        self.tls.write(data)
        self._flush()

    def shutdown(self, how):
        self.sock.shutdown(how)

    def plain(self):
        """The socket underneath, for a session that encrypted its login only."""
        return self.sock


def handshake(ctx, session):
    """Runs the server's side of the handshake over the session's PRELOGIN packets. Returns
    the TlsSocket, or raises ssl.SSLError / ConnectionError when the client gives up (a
    client that refuses the certificate closes the connection)."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing, server_side=True)
    while True:
        ptype, data = session.recv_message()
        if ptype != 0x12:
            raise ssl.SSLError(f"packet type {ptype} during the TLS handshake")
        incoming.write(data)
        try:
            tls.do_handshake()
            done = True
        except ssl.SSLWantReadError:
            done = False
        reply = outgoing.read()
        if reply:
            session.send_message(reply, ptype=0x12)
        if done:
            return TlsSocket(session.sock, tls, incoming, outgoing)
