"""TDS packet framing over one client socket, with the TLS that SQL Server
runs inside the protocol: the handshake travels in PRELOGIN packets, and
once it is done every later packet travels inside TLS records."""

import socket
import ssl
import struct

HEADER = struct.Struct(">BBHHBB")  # type, status, length, spid, packet id, window
STATUS_EOM = 0x01

PACKET_SQL_BATCH = 0x01
PACKET_RPC = 0x03
PACKET_REPLY = 0x04
PACKET_ATTENTION = 0x06
PACKET_LOGIN7 = 0x10
PACKET_PRELOGIN = 0x12

# What the client gets per packet, header included; the default that a
# LOGIN7 asks for and this server confirms.
PACKET_SIZE = 4096


class ConnectionClosed(Exception):
    pass


class Wire:
    def __init__(self, sock):
        self.sock = sock
        self.tls = None  # ssl.SSLObject once the handshake is done
        self.incoming = None
        self.outgoing = None
        self.plain = b""  # bytes read and not yet framed

    # --- raw transport -------------------------------------------------

    def _recv_raw(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionClosed()
        return data

    def _fill(self):
        """Appends at least one more byte of TDS to self.plain."""
        if self.tls is None:
            self.plain += self._recv_raw()
            return
        while True:
            try:
                chunk = self.tls.read(65536)
                if chunk:
                    self.plain += chunk
                    return
                raise ConnectionClosed()
            except ssl.SSLWantReadError:
                self.incoming.write(self._recv_raw())
            except (ssl.SSLEOFError, ssl.SSLZeroReturnError):
                raise ConnectionClosed()

    def _send_raw(self, data):
        if self.tls is None:
            self.sock.sendall(data)
            return
        self.tls.write(data)
        self._flush_tls()

    def _flush_tls(self):
        pending = self.outgoing.read()
        if pending:
            self.sock.sendall(pending)

    # --- packets -------------------------------------------------------

    def read_packet(self):
        while len(self.plain) < HEADER.size:
            self._fill()
        kind, status, length, _, _, _ = HEADER.unpack_from(self.plain)
        if length < HEADER.size:
            raise ConnectionClosed()
        while len(self.plain) < length:
            self._fill()
        payload = self.plain[HEADER.size:length]
        self.plain = self.plain[length:]
        return kind, status, payload

    def read_message(self):
        """One whole request: its packets up to the one marked last."""
        kind, status, payload = self.read_packet()
        parts = [payload]
        while not status & STATUS_EOM:
            _, status, payload = self.read_packet()
            parts.append(payload)
        return kind, b"".join(parts)

    def has_buffered_packet(self):
        return len(self.plain) >= HEADER.size

    def send_message(self, kind, payload):
        room = PACKET_SIZE - HEADER.size
        chunks = [payload[at:at + room] for at in range(0, len(payload), room)] or [b""]
        out = []
        for number, chunk in enumerate(chunks, start=1):
            last = number == len(chunks)
            header = HEADER.pack(kind, STATUS_EOM if last else 0, HEADER.size + len(chunk), 0,
                                 number % 256, 0)
            out.append(header + chunk)
        self._send_raw(b"".join(out))

    def send_partial(self, kind, payload):
        """Packets of `payload` without the last-packet mark: a reply cut short."""
        room = PACKET_SIZE - HEADER.size
        for at in range(0, len(payload), room):
            chunk = payload[at:at + room]
            self._send_raw(HEADER.pack(kind, 0, HEADER.size + len(chunk), 0, 1, 0) + chunk)

    # --- TLS inside PRELOGIN --------------------------------------------

    def start_tls(self, certificate_file, key_file):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        # The driver under test stalls on a TLS 1.3 handshake.
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(certificate_file, key_file)
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                pending = self.outgoing.read()
                if pending:
                    self.send_message(PACKET_PRELOGIN, pending)
                kind, payload = self.read_message()
                if kind != PACKET_PRELOGIN:
                    raise ConnectionClosed()
                self.incoming.write(payload)
        pending = self.outgoing.read()
        if pending:
            self.send_message(PACKET_PRELOGIN, pending)
        # From here on the TDS stream itself is inside TLS records.
        self.tls = tls

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
