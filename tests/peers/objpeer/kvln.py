"""KVLN frames on a stream socket: "KVLN", u16 little-endian payload length, payload."""

import struct

TAG = b"KVLN"
HEADER = struct.Struct("<4sH")
HEADER_LEN = HEADER.size


class Closed(Exception):
    """The peer closed the connection (also in the middle of a frame)."""


class BadFrame(Exception):
    """A header with another tag, or a payload longer than the posted buffer."""


def encode(payload, length=None):
    """One frame; `length` overrides the header's length field (fault injection)."""
    if length is None:
        length = len(payload)
    return HEADER.pack(TAG, length & 0xFFFF) + payload


def _recv_exact(sock, n):
    buf = bytearray()
    while len(buf) < n:
        try:
            chunk = sock.recv(n - len(buf))
        except OSError:
            chunk = b""
        if not chunk:
            raise Closed()
        buf += chunk
    return bytes(buf)


def read(sock, limit):
    """Reads one frame.  A payload longer than `limit` (the receive buffer a
    server posts) is refused, as the transport would lose the frame's tail."""
    tag, length = HEADER.unpack(_recv_exact(sock, HEADER_LEN))
    if tag != TAG:
        raise BadFrame("tag %r" % tag)
    if length > limit:
        raise BadFrame("payload %d over %d" % (length, limit))
    return _recv_exact(sock, length)
