"""KVLN frames and the object-protocol packet header, over TCP or a Unix socket.

Frame: "KVLN", u16 little-endian payload length (header not counted), payload.
Packet header (16 bytes, little-endian): u16 total length, u16 magic 0x4350,
u8 0, u8 flags (replies: bit 0 = events wait for this client), u16 0,
u16 sequence, 4 raw bytes of client word, u16 opcode (request) or status
(reply)."""

import socket
import struct

TAG = b"KVLN"
MAGIC = 0x4350
HEADER = 16
DEFAULT_MAX_PAYLOAD = 4096
LOOPBACK_WORD = bytes([127, 0, 0, 1])  # IPv4 address in network order


class ProtocolError(Exception):
    """The peer broke the frame or header rules (or the connection ended)."""


class NoReply(ProtocolError):
    """No reply arrived within the wait."""


class Reply:
    """One reply packet: status, flags, sequence and the whole packet bytes."""

    def __init__(self, pkt):
        self.pkt = pkt
        (self.length, self.magic, self.byte4, self.flags, self.word6,
         self.seq) = struct.unpack_from("<HHBBHH", pkt, 0)
        self.client_word = pkt[10:14]
        (self.status,) = struct.unpack_from("<H", pkt, 14)

    @property
    def events(self):
        return bool(self.flags & 1)

    def __len__(self):
        return len(self.pkt)

    def u8(self, off):
        return self.pkt[off]

    def u16(self, off):
        return struct.unpack_from("<H", self.pkt, off)[0]

    def u32(self, off):
        return struct.unpack_from("<I", self.pkt, off)[0]

    def __repr__(self):
        return "Reply(status=0x%x, len=%d, flags=%d)" % (self.status, len(self.pkt), self.flags)


def pack_header(total, seq, word, op):
    return struct.pack("<HHBBHH", total & 0xFFFF, MAGIC, 0, 0, 0, seq & 0xFFFF) + bytes(word) + \
        struct.pack("<H", op & 0xFFFF)


def build_packet(op, body, seq, word=LOOPBACK_WORD):
    return pack_header(HEADER + len(body), seq, word, op) + bytes(body)


def frame(payload):
    return TAG + struct.pack("<H", len(payload)) + payload


class Conn:
    """One connection to the object service. Requests go one at a time; the
    reply must echo the sequence and keep the header rules."""

    _seq = 1  # shared by every connection of the process, as the client library does

    def __init__(self, host="127.0.0.1", port=None, unix=None, word=LOOPBACK_WORD, timeout=30.0,
                 trace=None):
        if unix:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.settimeout(timeout)
            self.sock.connect(unix)
        else:
            self.sock = socket.create_connection((host, port), timeout=timeout)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.timeout = timeout
        self.word = bytes(word)
        self.max_payload = DEFAULT_MAX_PAYLOAD
        self.events_pending = False
        self.last = None
        self.closed = False
        self.trace = trace  # a text file: one line per request and reply

    def _trace(self, kind, data):
        if self.trace:
            self.trace.write("%s %d %s\n" % (kind, len(data), data.hex()))
            self.trace.flush()

    # ---- frames
    def send_raw(self, data):
        self.sock.sendall(data)

    def send_frame(self, payload):
        self._trace("REQ", payload)
        self.sock.sendall(frame(payload))

    def _read_exact(self, n):
        out = bytearray()
        while len(out) < n:
            try:
                chunk = self.sock.recv(n - len(out))
            except socket.timeout:
                raise NoReply("no reply within %.1f s" % self.sock.gettimeout())
            if not chunk:
                raise ProtocolError("connection closed by the server (%d of %d bytes)" %
                                    (len(out), n))
            out += chunk
        return bytes(out)

    def recv_frame(self, timeout=None):
        self.sock.settimeout(self.timeout if timeout is None else timeout)
        head = self._read_exact(6)
        if head[:4] != TAG:
            raise ProtocolError("frame tag %r" % head[:4])
        (n,) = struct.unpack_from("<H", head, 4)
        if n > self.max_payload:
            raise ProtocolError("frame of %d bytes over the posted maximum %d" %
                                (n, self.max_payload))
        payload = self._read_exact(n)
        self._trace("REP", payload)
        return payload

    def nothing_within(self, seconds):
        """True when no byte arrives within the wait (the connection may stay open)."""
        self.sock.settimeout(seconds)
        try:
            data = self.sock.recv(1, socket.MSG_PEEK)
        except socket.timeout:
            return True
        return False if data else True

    def is_dropped(self, seconds=5.0):
        """True when the server closes the connection within the wait."""
        self.sock.settimeout(seconds)
        try:
            while True:
                data = self.sock.recv(4096)
                if not data:
                    return True
        except socket.timeout:
            return False
        except OSError:
            return True

    # ---- packets
    def next_seq(self):
        seq = Conn._seq
        Conn._seq = (Conn._seq + 1) & 0xFFFF
        return seq

    def send_request(self, op, body=b"", word=None):
        seq = self.next_seq()
        self.send_frame(build_packet(op, body, seq, self.word if word is None else word))
        return seq

    def read_reply(self, seq, timeout=None):
        pkt = self.recv_frame(timeout)
        if len(pkt) < HEADER:
            raise ProtocolError("reply of %d bytes, under the 16-byte header" % len(pkt))
        r = Reply(pkt)
        if r.magic != MAGIC:
            raise ProtocolError("reply magic 0x%04x" % r.magic)
        if r.seq != seq:
            raise ProtocolError("reply sequence %d for request %d" % (r.seq, seq))
        if r.length != len(pkt):
            raise ProtocolError("header length %d, frame carries %d" % (r.length, len(pkt)))
        if r.byte4 != 0 or r.word6 != 0 or r.flags & 0xFE:
            raise ProtocolError("reply header bytes 4-7 are %s" % pkt[4:8].hex())
        if r.client_word != b"\0\0\0\0":
            raise ProtocolError("reply echoes a client word %s" % r.client_word.hex())
        self.events_pending = r.events
        self.last = r
        return r

    def request(self, op, body=b"", word=None, timeout=None):
        seq = self.send_request(op, body, word)
        return self.read_reply(seq, timeout)

    def close(self):
        if not self.closed:
            self.closed = True
            try:
                self.sock.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
