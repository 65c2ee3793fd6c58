"""Object-protocol packets: the 16-byte header and field access by offset.

Header (little-endian): u16 total length, u16 magic 0x4350, u8 0, u8 flags
(bit 0 in replies: events waiting), u16 0, u16 sequence, 4 raw bytes of the
client word (an IPv4 address in network order), u16 opcode or status.
"""

import struct

from . import consts

HEADER = struct.Struct("<HHBBHH4sH")


class Request:
    """A received request; field readers take absolute packet offsets."""

    def __init__(self, data):
        self.data = data
        (self.length, self.magic, self.byte4, self.flags, self.word6, self.seq,
         self.client_word, self.opcode) = HEADER.unpack_from(data, 0)

    def __len__(self):
        return len(self.data)

    def has(self, n):
        return len(self.data) >= n

    def u8(self, off):
        return self.data[off]

    def u16(self, off):
        return struct.unpack_from("<H", self.data, off)[0]

    def u32(self, off):
        return struct.unpack_from("<I", self.data, off)[0]

    def bytes(self, off, n):
        return self.data[off:off + n]

    @property
    def client_key(self):
        """The client word as a number (network order kept: 127.0.0.1 is 0x7F000001)."""
        return int.from_bytes(self.client_word, "big")


class Reply:
    """Status and body (bytes from offset 16) of a reply; the header is added
    when it is sent, with the request's sequence number."""

    def __init__(self, status=0, body=b""):
        self.status = status & 0xFFFF
        self.body = bytes(body)

    def encode(self, seq, flags=0, magic=consts.MAGIC):
        total = consts.HEADER_LEN + len(self.body)
        header = HEADER.pack(total & 0xFFFF, magic, 0, flags, 0, seq & 0xFFFF,
                             b"\0\0\0\0", self.status)
        return header + self.body


def status(code):
    """A 16-byte status-only reply."""
    return Reply(code)


def body(*fields):
    """Packs (format, value) pairs little-endian into a body."""
    out = bytearray()
    for fmt, value in fields:
        out += struct.pack("<" + fmt, value)
    return bytes(out)
