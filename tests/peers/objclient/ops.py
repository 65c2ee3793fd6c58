"""Builders and reply parsers for every object-API opcode 3 to 42.

Each function sends one request on a wire.Conn and returns a Result: the
status, the reply and the fields of a successful reply. A reply whose length
breaks the layout of its opcode raises LayoutError. A failed request answers
with a 16-byte status reply (opcode 21 may also answer 16 bytes on success,
and 22 may carry a failure status in a full reply)."""

import struct

from wire import HEADER, ProtocolError

# Statuses of the request processing (0x8000 + n).
NOT_SUPPORTED = 0x8001
NO_MEMORY = 0x8003
NO_HANDLE = 0x8004
SERVER_FAILURE = 0x8005
BAD_HANDLE = 0x8007
MALFORMED = 0x8008
SCHEDULER = 0x800B
NO_JOB = 0x800C
WRITE_FAILED = 0x800D
READ_FAILED = 0x800E
EVENTS = 0x8012
SERVER_INDEX = 0x8013
NOT_FOUND = 0x8014
EXISTS = 0x8015
JOB_RUNNING = 0x8016
NO_STREAM_JOB = 0x8017
NOT_CONVERTIBLE = 0x8019
SHUTTING_DOWN = 0x8020

# Statuses of the object store, passed through.
ST_BAD_ARG = 2
ST_DB = 19
ST_BUSY = 21
ST_CONTEXT = 22
ST_RIGHT = 23
ST_LINK = 25
ST_NO_CHILDREN = 26
ST_NOT_EMPTY = 28
ST_NAME_TAKEN = 36
ST_NO_ITEM = 37

# Shortest request each opcode takes (shorter: 0x8008). 32 and 37 carry
# nothing; 35 and 40 are polls whose 16-byte request is accepted.
MIN_REQUEST = {
    3: 28, 4: 20, 5: 32, 6: 30, 7: 28, 8: 32, 9: 20, 10: 22, 11: 22, 12: 20, 13: 20, 14: 24,
    15: 20, 16: 32, 17: 24, 18: 26, 19: 20, 20: 22, 21: 26, 22: 26, 23: 32, 24: 18, 25: 40,
    26: 144, 27: 20, 28: 20, 30: 80, 31: 20, 32: 16, 33: 26, 34: 28, 35: 16, 36: 20, 37: 16,
    38: 30, 39: 32, 40: 16, 41: 28, 42: 18,
}

# Value types.
T_BYTE, T_WORD, T_DWORD, T_STRING, T_RECORD = 1, 2, 3, 4, 5

SERVER_ID = 0x02000000
ROOT_ID = 0xFF000000


class LayoutError(ProtocolError):
    def __init__(self, op, text):
        ProtocolError.__init__(self, "opcode %d: %s" % (op, text))
        self.op = op


class Result:
    def __init__(self, op, reply, **fields):
        self.op = op
        self.reply = reply
        self.status = reply.status
        self.events = reply.events
        self.length = len(reply)
        self.__dict__.update(fields)

    @property
    def ok(self):
        return self.status == 0

    def __repr__(self):
        return "Result(op=%d, status=0x%x, len=%d)" % (self.op, self.status, self.length)


def _status_only(op, r):
    if len(r) != HEADER:
        raise LayoutError(op, "status 0x%x in a reply of %d bytes, not 16" % (r.status, len(r)))
    return Result(op, r)


def _fixed(op, r, n):
    """Failures are 16-byte replies; success carries exactly n bytes."""
    if r.status != 0:
        return False
    if len(r) != n:
        raise LayoutError(op, "reply of %d bytes, layout gives %d" % (len(r), n))
    return True


def _zeros(op, r, start, end):
    """Bytes a handler does not fill are zero."""
    if any(r.pkt[start:end]):
        raise LayoutError(op, "bytes %d to %d are %s, not zero" % (start, end - 1,
                                                                    r.pkt[start:end].hex()))


def _call(c, op, body, fixed, **kw):
    r = c.request(op, body, **kw)
    if r.status != 0:
        return _status_only(op, r)
    _fixed(op, r, fixed)
    return Result(op, r)


def cstr(b):
    """Bytes up to the first zero (the whole field when it has none)."""
    i = b.find(b"\0")
    return b if i < 0 else b[:i]


def name64(text):
    raw = text.encode() if isinstance(text, str) else bytes(text)
    return (raw + b"\0" * 64)[:64]


# ---- 3 OpenObject .. 15 GetParent

def open_object(c, mode, cls, oid=0, param=0, access=15, deny=0, **kw):
    body = struct.pack("<BBIIBB", mode, cls, oid, param, access, deny)
    r = c.request(3, body, **kw)
    if r.status != 0:
        return _status_only(3, r)
    _fixed(3, r, 20)
    h = r.u32(16)
    if h == 0:
        raise LayoutError(3, "handle 0 with status 0")
    return Result(3, r, handle=h)


def close_object(c, h, **kw):
    return _call(c, 4, struct.pack("<I", h), 16, **kw)


def write_attribute(c, h, attr, index, vtype, value=b"", op=1, length=None, **kw):
    value = bytes(value)
    n = len(value) if length is None else length
    body = struct.pack("<BBIIIH", op, vtype, h, attr, index, n) + value
    return _call(c, 5, body, 16, **kw)


def delete_attribute(c, h, attr, index, **kw):
    return write_attribute(c, h, attr, index, 0, b"", op=3, **kw)


def read_attribute(c, h, attr, index, size=256, **kw):
    r = c.request(6, struct.pack("<IIIH", h, attr, index, size), **kw)
    if r.status != 0:
        return _status_only(6, r)
    if len(r) < 27:
        raise LayoutError(6, "reply of %d bytes, under 27" % len(r))
    rid, ridx, n, vtype = r.u32(16), r.u32(20), r.u16(24), r.u8(26)
    if len(r) != 27 + n:
        raise LayoutError(6, "length field %d but %d value bytes" % (n, len(r) - 27))
    if n > size:
        raise LayoutError(6, "value of %d bytes for a buffer of %d" % (n, size))
    if rid != attr or ridx != index:
        raise LayoutError(6, "reply names attribute %d index %d, asked %d index %d" %
                          (rid, ridx, attr, index))
    return Result(6, r, vtype=vtype, value=r.pkt[27:27 + n], attr=rid, index=ridx)


def read_u32(c, h, attr, index=0, **kw):
    res = read_attribute(c, h, attr, index, 4, **kw)
    if res.ok:
        res.number = struct.unpack("<I", res.value)[0] if len(res.value) == 4 else None
    return res


def signal_event(c, h, event, param=0, **kw):
    return _call(c, 7, struct.pack("<III", h, event, param), 16, **kw)


def set_data_context(c, h, dtype, page, mode, **kw):
    return _call(c, 8, struct.pack("<IIII", h, dtype, page, mode), 16, **kw)


def end_data_context(c, h, **kw):
    return _call(c, 9, struct.pack("<I", h), 16, **kw)


def write_data(c, h, data, length=None, **kw):
    data = bytes(data)
    n = len(data) if length is None else length
    return _call(c, 10, struct.pack("<IH", h, n) + data, 16, **kw)


def read_data(c, h, most, **kw):
    r = c.request(11, struct.pack("<IH", h, most), **kw)
    if r.status != 0:
        return _status_only(11, r)
    if len(r) < 20:
        raise LayoutError(11, "reply of %d bytes, under 20" % len(r))
    end, n = r.u16(16), r.u16(18)
    if len(r) != 20 + n:
        raise LayoutError(11, "length field %d but %d data bytes" % (n, len(r) - 20))
    if n > most:
        raise LayoutError(11, "%d bytes for a largest length of %d" % (n, most))
    if end not in (0, 1):
        raise LayoutError(11, "end flag %d" % end)
    return Result(11, r, end=end, data=r.pkt[20:])


def get_id(c, h, **kw):
    res = _call(c, 12, struct.pack("<I", h), 20, **kw)
    if res.ok:
        res.id = res.reply.u32(16)
    return res


def delete_object(c, h, **kw):
    return _call(c, 13, struct.pack("<I", h), 16, **kw)


def set_parent(c, h, parent, **kw):
    return _call(c, 14, struct.pack("<II", h, parent), 16, **kw)


def get_parent(c, h, **kw):
    res = _call(c, 15, struct.pack("<I", h), 20, **kw)
    if res.ok:
        res.id = res.reply.u32(16)
    return res


# ---- 16 to 18 enumerations

def begin_enum(c, h, kind, cls=0, form=0, attr=0, key=0, **kw):
    res = _call(c, 16, struct.pack("<IBBHII", h, kind, cls, form, attr, key), 20, **kw)
    if res.ok:
        res.enum = res.reply.u32(16)
        if res.enum == 0:
            raise LayoutError(16, "enumeration handle 0 with status 0")
    return res


def end_enum(c, h, e, **kw):
    return _call(c, 17, struct.pack("<II", h, e), 16, **kw)


def read_enum(c, h, e, size, **kw):
    r = c.request(18, struct.pack("<IIH", h, e, size), **kw)
    if r.status != 0:
        return _status_only(18, r)
    if len(r) < 24:
        raise LayoutError(18, "reply of %d bytes, under 24" % len(r))
    flags, word, count, esize = r.u16(16), r.u16(18), r.u16(20), r.u16(22)
    if word != 0:
        raise LayoutError(18, "reserved word at 18 is %d" % word)
    if len(r) != 24 + count * esize:
        raise LayoutError(18, "%d entries of %d bytes in a reply of %d" % (count, esize, len(r)))
    if count * esize > size:
        raise LayoutError(18, "%d entry bytes for a buffer of %d" % (count * esize, size))
    if count and esize not in (4, 12):
        raise LayoutError(18, "entry size %d" % esize)
    entries = []
    for i in range(count):
        off = 24 + i * esize
        if esize == 4:
            entries.append(r.u32(off))
        else:
            entries.append(struct.unpack_from("<III", r.pkt, off))
    return Result(18, r, flags=flags, word=word, count=count, esize=esize, entries=entries)


def enum_all(c, h, e, size=240, limit=2000):
    """Reads an enumeration to its end flag; returns (entries, reads, last result)."""
    out = []
    for reads in range(1, limit + 1):
        res = read_enum(c, h, e, size)
        if not res.ok:
            return out, reads, res
        out += res.entries
        if res.flags & 1:
            return out, reads, res
        if res.count == 0 and reads > 3:
            raise LayoutError(18, "empty batches without the end flag")
    raise LayoutError(18, "no end flag after %d reads" % limit)


# ---- 19 events, 20 extended functions

def event_spec(kind, oid, cls=0):
    return struct.pack("<HII", kind, oid, cls)


def event_func(c, fn, count, items=b"", **kw):
    r = c.request(19, struct.pack("<HH", fn, count) + bytes(items), **kw)
    if r.status != 0:
        return _status_only(19, r)
    if len(r) < 18:
        raise LayoutError(19, "reply of %d bytes, under 18" % len(r))
    n = r.u16(16)
    if len(r) != 18 + 4 * n:
        raise LayoutError(19, "count %d in a reply of %d bytes" % (n, len(r)))
    if n > count:
        raise LayoutError(19, "%d words for a count of %d" % (n, count))
    words = list(struct.unpack_from("<%dI" % n, r.pkt, 18))
    return Result(19, r, n=n, words=words)


def register_events(c, specs, **kw):
    return event_func(c, 1, len(specs), b"".join(specs), **kw)


def unregister_events(c, handles, **kw):
    return event_func(c, 2, len(handles), b"".join(struct.pack("<I", h) for h in handles), **kw)


def query_events(c, most=10, **kw):
    return event_func(c, 3, most, b"", **kw)


def drain_events(c, most=10, limit=100):
    """Queries while the last reply announced waiting events; returns the words."""
    words = []
    for _ in range(limit):
        if not c.events_pending:
            return words
        res = query_events(c, most)
        if not res.ok:
            return words
        words += res.words
    raise ProtocolError("events still pending after %d queries" % limit)


def extended_func(c, flags=0, arg=0, data=b"\0", **kw):
    body = struct.pack("<BBHH", flags, 0, arg, len(data)) + bytes(data)
    return _call(c, 20, body, 16, **kw)


# ---- 21 and 22 multi-attribute requests

def write_item(attr, index, vtype, value=b"", op=1, length=None):
    value = bytes(value)
    n = len(value) if length is None else length
    return struct.pack("<BBHII", op, vtype, n, attr, index) + value


def read_item(attr, index, size=256, flags=0):
    return struct.pack("<BBHII", flags, 0, size, attr, index)


def write_mult(c, mode, obj, items, access=15, deny=0, count=None, **kw):
    n = len(items) if count is None else count
    body = struct.pack("<HIBBH", mode, obj, access, deny, n) + b"".join(items)
    r = c.request(21, body, **kw)
    if len(r) == HEADER:
        return Result(21, r, handle=None)
    if r.status != 0:
        raise LayoutError(21, "status 0x%x in a reply of %d bytes" % (r.status, len(r)))
    _fixed(21, r, 20)
    return Result(21, r, handle=r.u32(16))


def read_mult(c, mode, obj, items, access=1, deny=0, count=None, **kw):
    asked = len(items) if count is None else count
    body = struct.pack("<HIBBH", mode, obj, access, deny, asked) + b"".join(items)
    r = c.request(22, body, **kw)
    if len(r) == HEADER and r.status != 0:
        return Result(22, r, handle=None, items=[])
    if len(r) < 22:
        raise LayoutError(22, "reply of %d bytes, under 22" % len(r))
    h, cnt = r.u32(16), r.u16(20)
    out, off = [], 22
    for i in range(cnt):
        if off + 12 > len(r):
            raise LayoutError(22, "item %d runs past the reply" % i)
        flags, vtype, n, attr, index = struct.unpack_from("<BBHII", r.pkt, off)
        off += 12
        if flags & 2:
            if off + n > len(r):
                raise LayoutError(22, "value of item %d runs past the reply" % i)
            value = r.pkt[off:off + n]
            off += n
        else:
            if n != 0:
                raise LayoutError(22, "item %d without a value has length %d" % (i, n))
            value = None
        out.append({"flags": flags, "type": vtype, "length": n, "attr": attr, "index": index,
                    "value": value})
    if off != len(r):
        raise LayoutError(22, "%d bytes behind the last item" % (len(r) - off))
    if cnt > asked:
        raise LayoutError(22, "%d items answered for %d asked" % (cnt, asked))
    return Result(22, r, handle=h, items=out)


# ---- 23 to 31

def delete_data(c, h, dtype, first, count, **kw):
    return _call(c, 23, struct.pack("<IIII", h, dtype, first, count), 16, **kw)


def server_entry(raw):
    name = cstr(raw[:48])
    alen, family = struct.unpack_from("<HH", raw, 48)
    port = struct.unpack_from(">H", raw, 52)[0]
    return {"name": name, "addrlen": alen, "family": family, "port": port,
            "address": bytes(raw[54:58]), "zero": bytes(raw[58:66])}


def get_server_by_index(c, index, **kw):
    res = _call(c, 24, struct.pack("<H", index), 82, **kw)
    if res.ok:
        res.entry = server_entry(res.reply.pkt[16:82])
    return res


def init_copy_data(c, src, first, count, dst, position, reserved=0, **kw):
    body = struct.pack("<IIIIII", src, reserved, first, count, dst, position)
    return _call(c, 25, body, 16, **kw)


def get_user_attr(c, user, server, **kw):
    res = _call(c, 26, name64(user) + name64(server), 21, **kw)
    if res.ok:
        _zeros(26, res.reply, 16, 20)
        res.user_type = res.reply.u8(20)
    return res


def edms_request(c, message, capacity, length=None, **kw):
    n = len(message) if length is None else length
    r = c.request(27, struct.pack("<HH", n, capacity) + bytes(message), **kw)
    if r.status != 0:
        return _status_only(27, r)
    if len(r) < 18:
        raise LayoutError(27, "reply of %d bytes, under 18" % len(r))
    m = r.u16(16)
    if len(r) != 18 + m:
        raise LayoutError(27, "reply length field %d with %d bytes" % (m, len(r) - 18))
    if m > capacity:
        raise LayoutError(27, "reply of %d bytes over the capacity %d" % (m, capacity))
    return Result(27, r, message=r.pkt[18:])


def get_data_context(c, h, **kw):
    res = _call(c, 28, struct.pack("<I", h), 46, **kw)
    if res.ok:
        _zeros(28, res.reply, 16, 18)
        (res.encoding, res.width, res.height, res.unit, res.xres, res.yres,
         res.bit_order) = struct.unpack_from("<7I", res.reply.pkt, 18)
    return res


def net_user_enum(c, **kw):
    return _call(c, 29, struct.pack("<IIII", 0, 0, 0, 256), 32, **kw)


def first_user_name(c, server, **kw):
    res = _call(c, 30, name64(server), 92, **kw)
    if res.ok:
        _zeros(30, res.reply, 16, 20)
        _zeros(30, res.reply, 24, 28)
        res.context = res.reply.u32(20)
        res.name = res.reply.pkt[28:92]
    return res


def next_user_name(c, context, **kw):
    res = _call(c, 31, struct.pack("<I", context), 88, **kw)
    if res.ok:
        _zeros(31, res.reply, 16, 24)
        res.name = res.reply.pkt[24:88]
    return res


# ---- 32 to 42: jobs, streams, folders, names, packet length

def copy_data_state(c, **kw):
    res = _call(c, 32, b"", 18, **kw)
    if res.ok:
        res.state = res.reply.u16(16)
    return res


def write_stream(c, h, data, last=0, length=None, **kw):
    data = bytes(data)
    n = len(data) if length is None else length
    res = _call(c, 33, struct.pack("<IHI", h, n, last) + data, 18, **kw)
    if res.ok:
        res.taken = res.reply.u16(16)
        if res.taken > n:
            raise LayoutError(33, "%d bytes taken of %d" % (res.taken, n))
    return res


def init_copy_folder(c, h, creator, dest, **kw):
    return _call(c, 34, struct.pack("<III", h, creator, dest), 16, **kw)


def copy_folder_state(c, **kw):
    res = _call(c, 35, b"", 22, **kw)
    if res.ok:
        res.state, res.id = res.reply.u16(16), res.reply.u32(18)
    return res


def init_delete_folder(c, h, **kw):
    return _call(c, 36, struct.pack("<I", h), 16, **kw)


def delete_folder_state(c, **kw):
    res = _call(c, 37, b"", 18, **kw)
    if res.ok:
        res.state = res.reply.u16(16)
    return res


def move_folder(c, h, parent, rename=1, reserved=0, **kw):
    return _call(c, 38, struct.pack("<IIIH", h, reserved, parent, rename), 16, **kw)


def init_copy_document(c, h, creator, dest, flags=1, **kw):
    return _call(c, 39, struct.pack("<IIII", h, creator, dest, flags), 16, **kw)


def copy_document_state(c, **kw):
    res = _call(c, 40, b"", 22, **kw)
    if res.ok:
        res.id, res.state = res.reply.u32(16), res.reply.u16(20)
    return res


def unique_name(c, h, name, prefer_bare=1, style=1, size=48, rename=1, raw=None, **kw):
    tail = raw if raw is not None else (name.encode() if isinstance(name, str) else name) + b"\0"
    body = struct.pack("<IHHHH", h, prefer_bare, style, size, rename) + tail
    r = c.request(41, body, **kw)
    if r.status != 0:
        return _status_only(41, r)
    if len(r) < 19:
        raise LayoutError(41, "reply of %d bytes, under 19" % len(r))
    if r.u16(16) != 0:
        raise LayoutError(41, "word at 16 is %d, not 0" % r.u16(16))
    text = r.pkt[18:]
    if text.find(b"\0") != len(text) - 1:
        raise LayoutError(41, "name is not one zero-terminated string filling the reply")
    return Result(41, r, name=text[:-1].decode("latin-1"))


def nego_packet_len(c, wanted, **kw):
    res = _call(c, 42, struct.pack("<H", wanted), 18, **kw)
    if res.ok:
        res.granted = res.reply.u16(16)
        if res.granted > wanted:
            raise LayoutError(42, "granted %d for %d wanted" % (res.granted, wanted))
        if res.granted:
            c.max_payload = res.granted
    return res


def poll(fn, c, limit=600, pause=0.05):
    """Polls a job until it is neither queued nor running; returns the last result."""
    import time
    res = None
    for _ in range(limit):
        res = fn(c)
        if not res.ok or res.state not in (1, 2):
            return res
        time.sleep(pause)
    return res
