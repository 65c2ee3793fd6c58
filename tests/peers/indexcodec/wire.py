"""Item level of an indexing message: little-endian 32-bit words, NUL-ended
strings, raw bytes and packed objects, each starting on a 4-byte boundary
counted from the start of the message; gaps are zero bytes and nothing is
padded behind the last item."""

import struct

STATUS_CORRUPT = 20  # read past the end of the message
STATUS_SMALL = 4  # an object does not fit the bytes that remain

U32 = struct.Struct("<I")


class DecodeError(Exception):
    def __init__(self, text, status=STATUS_CORRUPT):
        super().__init__(text)
        self.status = status


def to_u32(value):
    if not isinstance(value, int) or isinstance(value, bool):
        raise ValueError("word %r is not an integer" % (value,))
    if value < -0x80000000 or value > 0xFFFFFFFF:
        raise ValueError("word %d does not fit 32 bits" % value)
    return value & 0xFFFFFFFF


def to_i32(u):
    return u - 0x100000000 if u & 0x80000000 else u


def align4(n):
    return (n + 3) & ~3


class Builder:
    """Builds one message item by item."""

    def __init__(self, opcode, handle):
        self.buf = bytearray()
        self.word(opcode)
        self.word(handle)

    def _align(self):
        self.buf.extend(b"\0" * (align4(len(self.buf)) - len(self.buf)))

    def word(self, value):
        self._align()
        self.buf.extend(U32.pack(to_u32(value)))

    def string(self, data):
        if b"\0" in data:
            raise ValueError("a string can not hold a NUL byte")
        self._align()
        self.buf.extend(data + b"\0")

    def raw(self, data):
        self._align()
        self.buf.extend(data)

    def packed(self, data):
        # Packed objects are whole words.
        assert len(data) % 4 == 0
        self._align()
        self.buf.extend(data)

    def bytes(self):
        return bytes(self.buf)


class Reader:
    """Reads the items of one message; every read aligns first."""

    def __init__(self, data):
        self.data = data
        self.pos = 0
        if len(data) < 8:
            raise DecodeError("message of %d bytes has no opcode and handle" % len(data))
        self.opcode = to_i32(U32.unpack_from(data, 0)[0])
        self.handle = U32.unpack_from(data, 4)[0]
        self.pos = 8

    def _align(self):
        aligned = align4(self.pos)
        gap = self.data[self.pos:aligned]
        if any(gap):
            raise DecodeError("non-zero fill bytes at offset %d" % self.pos)
        self.pos = aligned

    def at_end(self):
        return self.pos >= len(self.data)

    def word(self):
        self._align()
        if len(self.data) - self.pos < 4:
            raise DecodeError("word missing at offset %d" % self.pos)
        value = U32.unpack_from(self.data, self.pos)[0]
        self.pos += 4
        return value

    def string(self):
        self._align()
        end = self.data.find(b"\0", self.pos)
        if end < 0:
            raise DecodeError("string at offset %d has no NUL byte" % self.pos)
        text = self.data[self.pos:end]
        self.pos = end + 1
        return bytes(text)

    def rest(self):
        """Raw bytes up to the end of the message (the read position stays
        aligned behind them)."""
        self._align()
        data = self.data[self.pos:]
        self.pos = len(self.data)
        return bytes(data)

    def view(self):
        """The aligned unread bytes, for an object to unpack itself from."""
        self._align()
        if len(self.data) - self.pos < 4:
            raise DecodeError("object missing at offset %d" % self.pos)
        return self.data[self.pos:]

    def skip(self, n):
        self.pos += n
