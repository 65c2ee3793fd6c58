"""One handler per opcode 3 to 42: reads the request fields at their offsets,
calls the record of the addressed object and builds the reply.

Each handler gets (responder, session, request) and returns a Reply (the
header is added when it is sent).  Requests shorter than the opcode's fixed
part answer 0x8008; unknown handles 0x8007; an operation the object's class
does not offer 0x8008 with the handle left open.
"""

import struct

from . import consts as C
from . import jobs
from .packet import Reply, status
from .records import StoreRecord, StreamRecord
from .serverobj import ClientRecord, ServerRecord

# Shortest request accepted per opcode.
MIN_LEN = {
    3: 28, 4: 20, 5: 32, 6: 30, 7: 28, 8: 32, 9: 20, 10: 22, 11: 22, 12: 20, 13: 20, 14: 24,
    15: 20, 16: 32, 17: 24, 18: 26, 19: 20, 20: 22, 21: 26, 22: 26, 23: 32, 24: 18, 25: 40,
    26: 144, 27: 20, 28: 20, 30: 80, 31: 20, 32: 16, 33: 26, 34: 28, 35: 16, 36: 20, 37: 16,
    38: 30, 39: 32, 40: 16, 41: 28, 42: 18,
}

NOT_OFFERED = C.RP_MALFORMED


def p32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def p16(v):
    return struct.pack("<H", v & 0xFFFF)


def with_record(fn, offset=16):
    """Looks up the handle at `offset` (16 for every opcode but 5); refuses
    with 0x8007 when it is not an open handle of this session."""

    def wrapper(r, s, q):
        rec = r.lookup(s, q.u32(offset))
        if rec is None:
            return status(C.RP_BAD_HANDLE)
        return fn(r, s, q, rec)

    wrapper.__name__ = fn.__name__
    return wrapper


def offered(rec, name):
    return getattr(rec, name, None)


# ---- open and close ------------------------------------------------------------


def open_record(r, s, q, mode, cls, oid, param, access, deny):
    """Opens an object of any class; returns (status, record)."""
    if cls == C.CL_ANY:
        cls = (oid >> 24) & 0xFF
    if cls == C.CL_CLIENT:
        if mode != 1 or oid != 0 or param != 0:
            return C.RP_MALFORMED, None
        return C.ST_OK, ClientRecord(r.server, q.client_word)
    if cls == C.CL_SERVER:
        if param != 0 or access == 0 or mode not in (1, 2):
            return C.RP_MALFORMED, None
        rec = ServerRecord(r.server)
        rec.oid = C.ID_SERVER if mode == 1 else oid
        return C.ST_OK, rec
    if cls == C.CL_STREAM:
        if mode == 1:
            job = r.streams.create()
        elif mode == 2:
            job = r.streams.find(oid)
        elif mode == 3:
            job = r.streams.next_ready(param)
        else:
            return C.RP_MALFORMED, None
        if job is None:
            return C.RP_NO_STREAM, None
        job.refs += 1
        return C.ST_OK, StreamRecord(r, job)
    if mode == 3 and cls == C.CL_DOCUMENT:
        oid = r.next_device_job(param)
        if not oid:
            return C.RP_NO_JOB, None
        mode = 2
    st, rec = r.store.open(mode, cls, oid, access, deny, r.owner_for(s, q))
    if st:
        return st, None
    return C.ST_OK, StoreRecord(r, rec)


def op_open(r, s, q):
    st, rec = open_record(r, s, q, q.u8(16), q.u8(17), q.u32(18), q.u32(22), q.u8(26),
                          q.u8(27))
    if st:
        return status(st)
    return Reply(0, p32(r.new_handle(s, rec)))


def close_handle(r, s, handle):
    rec = r.lookup(s, handle)
    if rec is None:
        return C.RP_BAD_HANDLE
    r.release_handle(s, handle)
    return rec.close(s)


def op_close(r, s, q):
    return status(close_handle(r, s, q.u32(16)))


# ---- attributes -----------------------------------------------------------------


def _write_attr(r, s, q, rec):
    op, vtype, attr, index, length = q.u8(16), q.u8(17), q.u32(22), q.u32(26), q.u16(30)
    if op == 3:
        value = b""
    else:
        if not q.has(32 + length):
            return status(C.RP_MALFORMED)
        value = q.bytes(32, length)
    fn = offered(rec, "write_attribute")
    if fn is None:
        return status(NOT_OFFERED)
    return status(fn(op, vtype, attr, index, value, q.client_word))


op_write_attr = with_record(_write_attr, offset=18)


@with_record
def op_read_attr(r, s, q, rec):
    attr, index, size = q.u32(20), q.u32(24), q.u16(28)
    fn = offered(rec, "read_attribute")
    if fn is None:
        return status(NOT_OFFERED)
    size = min(size, s.max_payload - 27)
    st, vtype, value = fn(attr, index, size)
    if st:
        return status(st)
    return Reply(0, p32(attr) + p32(index) + p16(len(value)) + bytes([vtype]) + value)


@with_record
def op_signal(r, s, q, rec):
    fn = offered(rec, "signal_event")
    if fn is None:
        return status(NOT_OFFERED)
    return status(fn(q.u32(20), q.u32(24)))


# ---- data contexts ------------------------------------------------------------------


@with_record
def op_set_dc(r, s, q, rec):
    fn = offered(rec, "set_data_context")
    if fn is None:
        return status(NOT_OFFERED)
    return status(fn(q.u32(20), q.u32(24), q.u32(28)))


@with_record
def op_end_dc(r, s, q, rec):
    fn = offered(rec, "end_data_context")
    if fn is None:
        return status(NOT_OFFERED)
    return status(fn())


@with_record
def op_write_data(r, s, q, rec):
    length = q.u16(20)
    if not q.has(22 + length):
        return status(C.RP_MALFORMED)
    fn = offered(rec, "write_data")
    if fn is None:
        return status(NOT_OFFERED)
    return status(fn(q.bytes(22, length)))


@with_record
def op_read_data(r, s, q, rec):
    fn = offered(rec, "read_data")
    if fn is None:
        return status(NOT_OFFERED)
    st, end, data = fn(min(q.u16(20), s.max_payload - 20))
    if st:
        return status(st)
    return Reply(0, p16(end) + p16(len(data)) + data)


@with_record
def op_get_dc(r, s, q, rec):
    fn = offered(rec, "get_data_context")
    if fn is None:
        return status(NOT_OFFERED)
    st, record = fn()
    if st:
        return status(st)
    return Reply(0, b"\0\0" + record)


@with_record
def op_delete_data(r, s, q, rec):
    fn = offered(rec, "delete_data")
    if fn is None:
        return status(NOT_OFFERED)
    return status(fn(q.u32(20), q.u32(24), q.u32(28)))


# ---- identity and tree --------------------------------------------------------------


@with_record
def op_get_id(r, s, q, rec):
    fn = offered(rec, "get_id")
    if fn is None:
        return status(NOT_OFFERED)
    st, oid = fn()
    return status(st) if st else Reply(0, p32(oid))


@with_record
def op_delete(r, s, q, rec):
    fn = offered(rec, "delete_object")
    if fn is None:
        return status(NOT_OFFERED)
    return status(fn())


@with_record
def op_set_parent(r, s, q, rec):
    fn = offered(rec, "set_parent")
    if fn is None:
        return status(NOT_OFFERED)
    return status(fn(q.u32(20)))


@with_record
def op_get_parent(r, s, q, rec):
    fn = offered(rec, "get_parent")
    if fn is None:
        return status(NOT_OFFERED)
    st, parent = fn()
    return status(st) if st else Reply(0, p32(parent))


# ---- enumerations --------------------------------------------------------------------


@with_record
def op_begin_enum(r, s, q, rec):
    fn = offered(rec, "begin_enum")
    if fn is None:
        return status(NOT_OFFERED)
    st, h = fn(q.u8(20), q.u8(21), q.u16(22), q.u32(24), q.u32(28))
    return status(st) if st else Reply(0, p32(h))


@with_record
def op_end_enum(r, s, q, rec):
    fn = offered(rec, "end_enum")
    if fn is None:
        return status(NOT_OFFERED)
    return status(fn(q.u32(20)))


@with_record
def op_read_enum(r, s, q, rec):
    fn = offered(rec, "read_enum")
    if fn is None:
        return status(NOT_OFFERED)
    size = min(q.u16(24), s.max_payload - 24)
    st, flags, count, esize, data = fn(q.u32(20), size)
    if st:
        return status(st)
    return Reply(0, p16(flags) + p16(0) + p16(count) + p16(esize) + data)


# ---- events --------------------------------------------------------------------------------


def op_event(r, s, q):
    fn, count = q.u16(16), q.u16(18)
    ev = r.events
    if fn == 1:
        if not q.has(20 + 10 * count):
            return status(C.RP_MALFORMED)
        keys = [struct.unpack_from("<HII", q.data, 20 + 10 * i) for i in range(count)]
        st, handles = ev.register(s.id, keys)
        if st:
            return status(C.RP_EVENTS)
        return Reply(0, p16(len(handles)) + b"".join(p32(h) for h in handles))
    if fn == 2:
        if not q.has(20 + 4 * count):
            return status(C.RP_MALFORMED)
        result = C.ST_OK
        for i in range(count):
            h = q.u32(20 + 4 * i)
            if ev.owner(h) != s.id:
                result = C.RP_BAD_HANDLE
                continue
            ev.unregister(h)
        return Reply(result, p16(0)) if result == 0 else status(result)
    if fn == 3:
        room = (s.max_payload - 18) // 4
        st, words = ev.query(s.id, min(count, room))
        if st:
            return status(C.RP_EVENTS)
        return Reply(0, p16(len(words)) + b"".join(p32(w) for w in words))
    return status(C.RP_MALFORMED)


def op_extended(r, s, q):
    return status(C.RP_MALFORMED)


# ---- multi-attribute access --------------------------------------------------------------


def _open_for_mult(r, s, q):
    """Mode bit 0: open by id now; bit 1: the word at 18 is a handle.
    Returns (status, handle, record)."""
    mode, obj = q.u16(16), q.u32(18)
    if mode & 1:
        st, rec = open_record(r, s, q, 2, (obj >> 24) & 0xFF, obj, 0, q.u8(22), q.u8(23))
        if st:
            return st, 0, None
        return C.ST_OK, r.new_handle(s, rec), rec
    if mode & 2:
        rec = r.lookup(s, obj)
        if rec is None:
            return C.RP_BAD_HANDLE, 0, None
        return C.ST_OK, obj, rec
    return C.RP_MALFORMED, 0, None


def op_write_mult(r, s, q):
    mode, count = q.u16(16), q.u16(24)
    items = []
    off = 26
    for _ in range(count):
        if not q.has(off + 12):
            return status(C.RP_MALFORMED)
        op, vtype, length, attr, index = struct.unpack_from("<BBHII", q.data, off)
        if not q.has(off + 12 + length):
            return status(C.RP_MALFORMED)
        items.append((op, vtype, attr, index, q.bytes(off + 12, length)))
        off += 12 + length
    st, handle, rec = _open_for_mult(r, s, q)
    if st:
        return status(st)
    fn = offered(rec, "write_attribute")
    result = C.ST_OK
    for op, vtype, attr, index, value in items:
        result = NOT_OFFERED if fn is None else fn(op, vtype, attr, index, value, q.client_word)
        if result:
            break
    if (mode & 0x10) or result:
        closed = close_handle(r, s, handle)
        return status(result or closed)
    return Reply(0, p32(handle))


def op_read_mult(r, s, q):
    mode, count = q.u16(16), q.u16(24)
    if not q.has(26 + 12 * count):
        return status(C.RP_MALFORMED)
    st, handle, rec = _open_for_mult(r, s, q)
    if st:
        return status(st)
    fn = offered(rec, "read_attribute")
    room = s.max_payload - 22
    out = bytearray()
    returned = 0
    for i in range(count):
        if len(out) + 12 > room:
            break
        attr, index = struct.unpack_from("<II", q.data, 26 + 12 * i + 4)
        if fn is None:
            st, vtype, value = NOT_OFFERED, 0, b""
        else:
            st, vtype, value = fn(attr, index, s.max_payload - 34)
        if st:
            out += struct.pack("<BBHII", 0, 0, 0, attr, index)
        else:
            if len(out) + 12 + len(value) > room:
                break
            out += struct.pack("<BBHII", 2, vtype, len(value), attr, index) + value
        returned += 1
    result = C.ST_OK
    if (mode & 0x10) and returned == count:
        result = close_handle(r, s, handle)
        handle = 0
    return Reply(result, p32(handle) + p16(returned) + bytes(out))


# ---- server list, users, indexing relay, packet length --------------------------------


def op_server_by_index(r, s, q):
    index = q.u16(16)
    entries = r.server_entries()
    if index >= len(entries):
        return status(C.RP_INDEX_PAST_END)
    return Reply(0, entries[index])


def op_user_attr(r, s, q):
    user = q.bytes(16, 64).split(b"\0", 1)[0]
    st, utype = r.user_type(user)
    if st:
        return status(st)
    return Reply(0, b"\0" * 4 + bytes([utype & 0xFF]))


def op_first_user(r, s, q):
    st, ctx, name = r.first_user()
    if st:
        return status(st)
    return Reply(0, b"\0" * 4 + p32(ctx) + b"\0" * 4 + name.ljust(64, b"\0")[:64])


def op_next_user(r, s, q):
    st, name = r.next_user(q.u32(16))
    if st:
        return status(st)
    return Reply(0, b"\0" * 8 + name.ljust(64, b"\0")[:64])


def op_edms(r, s, q):
    length, capacity = q.u16(16), q.u16(18)
    if not q.has(20 + length):
        return status(C.RP_MALFORMED)
    reply = r.edms_reply(q.bytes(20, length))
    if len(reply) > capacity or 18 + len(reply) > s.max_payload:
        return status(C.RP_SERVER_FAIL)
    return Reply(0, p16(len(reply)) + reply)


def op_nego(r, s, q):
    granted = min(q.u16(16), s.max_payload)
    s.max_payload = granted
    return Reply(0, p16(granted))


# ---- stream data --------------------------------------------------------------------------


@with_record
def op_write_stream(r, s, q, rec):
    length = q.u16(20)
    if not q.has(26 + length):
        return status(C.RP_MALFORMED)
    fn = offered(rec, "write_stream")
    if fn is None:
        return status(NOT_OFFERED)
    st, taken = fn(q.bytes(26, length), q.u32(22))
    return status(st) if st else Reply(0, p16(taken))


# ---- server jobs -------------------------------------------------------------------------------


def _store_rec(r, s, handle):
    rec = r.lookup(s, handle)
    return rec if isinstance(rec, StoreRecord) else None


def op_copy_data(r, s, q):
    if s.jobs.busy(jobs.COPY_DATA):
        return status(C.RP_JOB_RUNNING)
    src, dst = _store_rec(r, s, q.u32(16)), _store_rec(r, s, q.u32(32))
    if src is None or dst is None:
        return status(C.RP_BAD_HANDLE)
    first, count, position = q.u32(24), q.u32(28), q.u32(36)
    st = r.store.copy_data(src.rec, first, count, dst.rec, position)
    s.jobs.finish(jobs.COPY_DATA, st == 0, 0, r.opts.job_polls)
    return status(0)


def op_copy_folder(r, s, q):
    if s.jobs.busy(jobs.FOLDER):
        return status(C.RP_JOB_RUNNING)
    rec = _store_rec(r, s, q.u32(16))
    if rec is None:
        return status(C.RP_BAD_HANDLE)
    st, new = r.store.copy_folder(rec.oid, q.u32(20), q.u32(24))
    s.jobs.finish(jobs.FOLDER, st == 0, new, r.opts.job_polls)
    return status(0)


def op_delete_folder(r, s, q):
    if s.jobs.busy(jobs.FOLDER):
        return status(C.RP_JOB_RUNNING)
    rec = _store_rec(r, s, q.u32(16))
    ok = rec is not None and r.store.delete_folder(rec.oid) == 0
    s.jobs.finish(jobs.FOLDER, ok, 0, r.opts.job_polls)
    return status(0)


def op_copy_doc(r, s, q):
    if s.jobs.busy(jobs.COPY_DOC):
        return status(C.RP_JOB_RUNNING)
    rec = _store_rec(r, s, q.u32(16))
    if rec is None:
        return status(C.RP_BAD_HANDLE)
    st, new = r.store.copy_document(rec.oid, q.u32(20), q.u32(24), q.u32(28))
    s.jobs.finish(jobs.COPY_DOC, st == 0, new, r.opts.job_polls)
    return status(0)


def op_copy_data_poll(r, s, q):
    st, _ = s.jobs.poll(jobs.COPY_DATA)
    return Reply(0, p16(st))


def op_copy_folder_poll(r, s, q):
    st, new = s.jobs.poll(jobs.FOLDER)
    return Reply(0, p16(st) + p32(new if st == jobs.DONE else 0))


def op_delete_folder_poll(r, s, q):
    st, _ = s.jobs.poll(jobs.FOLDER)
    return Reply(0, p16(st))


def op_copy_doc_poll(r, s, q):
    st, new = s.jobs.poll(jobs.COPY_DOC)
    return Reply(0, p32(new) + p16(st))


@with_record
def op_move_folder(r, s, q, rec):
    fn = offered(rec, "move_folder")
    if fn is None:
        return status(NOT_OFFERED)
    return status(fn(q.u32(20), q.u32(24), q.u16(28)))


@with_record
def op_unique_name(r, s, q, rec):
    prefer, style, buflen, rename = q.u16(20), q.u16(22), q.u16(24), q.u16(26)
    fn = offered(rec, "unique_child_name")
    if fn is None:
        return status(NOT_OFFERED)
    raw = q.data[28:28 + buflen] if buflen else q.data[28:]
    name = raw.split(b"\0", 1)[0]
    limit = min(buflen, C.MAX_NAME) if buflen else C.MAX_NAME
    st, result = fn(name, limit, prefer, style, rename)
    if st:
        return status(st)
    return Reply(0, p16(0) + result + b"\0")


def op_unsupported(r, s, q):
    return status(C.RP_UNSUPPORTED)


HANDLERS = {
    3: op_open, 4: op_close, 5: op_write_attr, 6: op_read_attr, 7: op_signal, 8: op_set_dc,
    9: op_end_dc, 10: op_write_data, 11: op_read_data, 12: op_get_id, 13: op_delete,
    14: op_set_parent, 15: op_get_parent, 16: op_begin_enum, 17: op_end_enum,
    18: op_read_enum, 19: op_event, 20: op_extended, 21: op_write_mult, 22: op_read_mult,
    23: op_delete_data, 24: op_server_by_index, 25: op_copy_data, 26: op_user_attr,
    27: op_edms, 28: op_get_dc, 29: op_unsupported, 30: op_first_user, 31: op_next_user,
    32: op_copy_data_poll, 33: op_write_stream, 34: op_copy_folder, 35: op_copy_folder_poll,
    36: op_delete_folder, 37: op_delete_folder_poll, 38: op_move_folder, 39: op_copy_doc,
    40: op_copy_doc_poll, 41: op_unique_name, 42: op_nego,
}


def dispatch(r, s, q):
    fn = HANDLERS.get(q.opcode)
    if fn is None or q.opcode == C.OP_NET_USER_ENUM:
        return status(C.RP_UNSUPPORTED)
    if not q.has(MIN_LEN[q.opcode]):
        return status(C.RP_MALFORMED)
    return fn(r, s, q)
