"""Scenarios over the normal paths of every opcode 3 to 42.

Each scenario takes a report.Context, makes its own connections and objects
(names carry the context's tag) and reports one line per check."""

import struct
import time

import ops
import pages
import wire
from report import u16, u32, word

USER_A = 0x05000000      # the fixed user the test folders hang under
TEMP_FOLDER = 0x0600000F
HOLDING_USER = 0x0500000F

SCENARIOS = []


def scenario(name):
    def add(fn):
        SCENARIOS.append((name, fn))
        return fn
    return add


def cls_of(oid):
    return oid >> 24


def new_object(x, c, cls, name=None, parent=None, access=15, deny=0):
    """Creates an object, names it and links it under parent; returns (handle, id)."""
    res = ops.open_object(c, 1, cls, 0, 0, access, deny)
    if not x.status(res, 0, 3, "open new object of class %d" % cls):
        raise RuntimeError("can not create an object of class %d" % cls)
    h = res.handle
    oid = ops.get_id(c, h).id
    if name is not None:
        ops.write_attribute(c, h, 1014, 0, ops.T_STRING, name.encode() + b"\0")
    if parent is not None:
        ops.set_parent(c, h, parent)
    return h, oid


def read_name(c, h):
    res = ops.read_attribute(c, h, 1014, 0, 256)
    return ops.cstr(res.value).decode("latin-1") if res.ok else None


def open_by_id(c, oid, access=1, deny=0, cls=4):
    res = ops.open_object(c, 2, cls, oid, 0, access, deny)
    return res.handle if res.ok else None


def children(c, h, cls):
    res = ops.begin_enum(c, h, 1, cls)
    if not res.ok:
        return None
    got, _, _ = ops.enum_all(c, h, res.enum)
    ops.end_enum(c, h, res.enum)
    return got


# ---------------------------------------------------------------- requests

@scenario("header")
def header(x):
    c = x.conn()
    for op in (29, 43, 0, 2, 0xFFFF):
        r = c.request(op, b"\0" * 16)
        x.check(r.status == ops.NOT_SUPPORTED and len(r) == 16, 29 if op == 29 else "header",
                "opcode %d answers 0x8001 in 16 bytes" % op,
                "status 0x%x, %d bytes" % (r.status, len(r)))
    res = ops.extended_func(c, 0, 1, b"abcd")
    x.status(res, ops.MALFORMED, 20, "extended function")
    res = ops.extended_func(c, 1, 1, b"abcd")
    x.status(res, ops.MALFORMED, 20, "extended function with bit 0 (own thread)")
    # sequence numbers are echoed whatever they are
    for seq in (0, 0xFFFF, 0x1234):
        c.send_frame(wire.build_packet(29, b"", seq, c.word))
        r = wire.Reply(c.recv_frame())
        x.equal(r.seq, seq, "header", "sequence echoed")


@scenario("negotiate")
def negotiate(x):
    c = x.conn()
    res = ops.nego_packet_len(c, 8192)
    x.status(res, 0, 42, "wanted 8192")
    x.equal(getattr(res, "granted", None), 4096, 42, "granted for 8192 (current maximum)")
    res = ops.nego_packet_len(c, 1024)
    x.status(res, 0, 42, "wanted 1024")
    x.equal(getattr(res, "granted", None), 1024, 42, "granted for 1024")
    res = ops.nego_packet_len(c, 4096)
    x.equal(getattr(res, "granted", None), 1024, 42, "granted for 4096 after 1024")
    # replies stay within the granted maximum (the connection refuses longer frames)
    h, oid = new_object(x, c, 3, "ocNego" + x.tag)
    big = bytes(range(256)) * 3
    for i in range(1, 4):
        ops.write_attribute(c, h, 1043, i, ops.T_RECORD, big)
    res = ops.read_mult(c, 2, h, [ops.read_item(1043, i, 1000) for i in (1, 2, 3)])
    x.check(res.length <= 1024, 22, "reply within the negotiated 1024 bytes",
            "%d bytes" % res.length)
    x.check(len(res.items) == 1, 22, "only the item that fits is answered",
            "%d items" % len(res.items))
    ops.delete_object(c, h)
    ops.close_object(c, h)


@scenario("tree")
def tree(x):
    c = x.conn()
    res = ops.open_object(c, 1, 6, 0, 0, 15, 0)
    x.status(res, 0, 3, "open new folder")
    f = res.handle
    res = ops.get_id(c, f)
    x.status(res, 0, 12, "id of the new folder")
    fid = res.id
    x.check(cls_of(fid) == 6 and (fid & 0xFFFFFF) >= 256, 12, "new folder id has class 6 and a "
            "serial from 256", "0x%x" % fid)
    res = ops.get_parent(c, f)
    x.equal(getattr(res, "id", None), HOLDING_USER, 15, "parent of a new folder opened for writing")
    ops.write_attribute(c, f, 1014, 0, ops.T_STRING, b"ocTree" + x.tag.encode() + b"\0")
    x.status(ops.set_parent(c, f, USER_A), 0, 14, "folder under user 0x05000000")
    x.equal(ops.get_parent(c, f).id, USER_A, 15, "parent after the move")
    res = ops.open_object(c, 1, 3, 0, 0, 15, 0)
    x.status(res, 0, 3, "open new document")
    d = res.handle
    did = ops.get_id(c, d).id
    x.check(cls_of(did) == 3 and did != fid, 12, "document id has class 3", "0x%x" % did)
    x.equal(ops.get_parent(c, d).id, TEMP_FOLDER, 15, "parent of a new document")
    x.status(ops.set_parent(c, d, fid), 0, 14, "document under the folder")
    x.equal(ops.get_parent(c, d).id, fid, 15, "document's parent")
    x.status(ops.set_parent(c, d, USER_A), ops.ST_LINK, 14, "document under a user (pair refused)")
    # open by id with the class byte 4 and read-only rights
    res = ops.open_object(c, 2, 4, did, 0, 1, 0)
    x.status(res, 0, 3, "open document by id, class byte 4")
    r = res.handle
    x.check(r != d, 3, "a second open gives another handle")
    x.equal(ops.get_id(c, r).id, did, 12, "id through the second handle")
    x.status(ops.set_parent(c, r, TEMP_FOLDER), ops.ST_RIGHT, 14, "move without right 8")
    x.status(ops.delete_object(c, r), ops.ST_RIGHT, 13, "delete without right 4")
    x.status(ops.write_attribute(c, r, 1025, 0, ops.T_STRING, b"x\0"), ops.ST_RIGHT, 5,
             "write without right 2")
    x.status(ops.close_object(c, r), 0, 4, "close the second handle")
    x.status(ops.close_object(c, r), ops.BAD_HANDLE, 4, "close the same handle again")
    x.status(ops.get_id(c, r), ops.BAD_HANDLE, 12, "closed handle")
    x.status(ops.delete_object(c, f), ops.ST_NOT_EMPTY, 13, "delete a folder with a child")
    x.status(ops.signal_event(c, f, 1, 0), 0, 7, "signal a stored folder")
    # a deleted object keeps its handle open until it is closed
    d2, d2id = new_object(x, c, 3, "ocGone", fid)
    x.status(ops.delete_object(c, d2), 0, 13, "delete a document")
    x.equal(ops.get_id(c, d2).id, d2id, 12, "handle of a deleted object stays open")
    x.status(ops.close_object(c, d2), 0, 4, "close the deleted object's handle")
    got = children(c, f, 3)
    x.check(got is not None and did in got and d2id not in got, 18,
            "children of the folder list the document, not the deleted one", repr(got))
    x.status(ops.begin_enum(c, f, 1, 5), ops.ST_NO_CHILDREN, 16, "users under a folder")
    x.status(ops.get_id(c, 0), ops.BAD_HANDLE, 12, "handle 0")
    x.status(ops.get_id(c, 0x7FFF1234), ops.BAD_HANDLE, 12, "handle never given")
    # an open by id of an object the server never held, or deleted, is refused
    for oid in (0x03FFFFF0, d2id):
        res = ops.open_object(c, 2, 4, oid, 0, 1, 0)
        x.status(res, 2, 3, "open by id of an absent object 0x%08X" % oid)
        if res.ok:
            ops.close_object(c, res.handle)
    x.status(ops.open_object(c, 7, 3, 0, 0, 1, 0), (2, ops.MALFORMED), 3, "open mode 7")
    for h in (d, f):
        ops.close_object(c, h)


@scenario("attributes")
def attributes(x):
    c = x.conn()
    h, oid = new_object(x, c, 3, None, TEMP_FOLDER)
    name = ("ocAttr" + x.tag).encode()
    x.status(ops.write_attribute(c, h, 1014, 0, ops.T_STRING, name + b"\0"), 0, 5, "write string")
    res = ops.read_attribute(c, h, 1014, 0, 256)
    x.status(res, 0, 6, "read string")
    x.equal(res.length, 27 + len(name) + 1, 6, "reply length 27 + value")
    x.equal((res.vtype, res.value), (4, name + b"\0"), 6, "type and value")
    res = ops.read_attribute(c, h, 1014, 0, 3)
    x.status(res, 0, 6, "string into a 3-byte buffer")
    x.equal((res.length, res.value), (30, name[:3]), 6, "cut value, length field = bytes sent")
    x.status(ops.write_attribute(c, h, 1000, 0, ops.T_DWORD, u32(0x12345678)), 0, 5, "write dword")
    res = ops.read_attribute(c, h, 1000, 0, 4)
    x.equal((res.vtype, res.value), (3, u32(0x12345678)), 6, "dword back")
    x.status(ops.write_attribute(c, h, 1009, 0, ops.T_WORD, u16(7)), 0, 5, "write word")
    res = ops.read_attribute(c, h, 1009, 0, 2)
    x.equal((res.vtype, res.value), (2, u16(7)), 6, "word back")
    rec = pages.page_record(2, 2, 1728, 2200)
    x.status(ops.write_attribute(c, h, 1012, 3, ops.T_RECORD, rec), 0, 5, "write record index 3")
    res = ops.read_attribute(c, h, 1012, 3, 24)
    x.equal((res.vtype, res.value, res.index), (5, rec, 3), 6, "record back at index 3")
    x.status(ops.write_attribute(c, h, 1300, 0, ops.T_BYTE, b"\x05"), 0, 5, "write byte")
    x.equal(ops.read_attribute(c, h, 1300, 0, 1).value, b"\x05", 6, "byte back")
    x.status(ops.read_attribute(c, h, 1025, 0), ops.ST_DB, 6, "missing attribute")
    x.status(ops.delete_attribute(c, h, 1000, 0), 0, 5, "delete")
    x.status(ops.read_attribute(c, h, 1000, 0, 4), ops.ST_DB, 6, "deleted attribute")
    x.status(ops.write_attribute(c, h, 1000, 0, ops.T_DWORD, u32(1), op=2), 18, 5, "operation 2")
    # multi-attribute writes and reads
    items = [ops.write_item(1015, 0, 4, b"ocCreator\0"), ops.write_item(1001, 0, 3, u32(9)),
             ops.write_item(1002, 0, 2, u16(4))]
    res = ops.write_mult(c, 2, h, items)
    x.status(res, 0, 21, "three items on a handle")
    x.equal((res.length, res.handle), (20, h), 21, "reply carries the handle")
    x.equal(ops.read_attribute(c, h, 1001, 0, 4).value, u32(9), 6, "item 2 written")
    ritems = [ops.read_item(1015, 0), ops.read_item(1001, 0, 4), ops.read_item(1025, 0),
              ops.read_item(1002, 0, 2)]
    res = ops.read_mult(c, 2, h, ritems)
    x.status(res, 0, 22, "four items on a handle")
    x.equal(res.handle, h, 22, "handle at 16")
    got = [(i["flags"], i["type"], i["attr"], i["value"]) for i in res.items]
    x.equal(got, [(2, 4, 1015, b"ocCreator\0"), (2, 3, 1001, u32(9)), (0, 0, 1025, None),
                  (2, 2, 1002, u16(4))][:len(got)] if len(got) == 4 else None, 22,
            "values, a missing one with flags 0 and length 0")
    ops.close_object(c, h)
    res = ops.write_mult(c, 0x11, oid, [ops.write_item(1025, 0, 4, b"note\0")], access=3)
    x.status(res, 0, 21, "open by id, write, close (mode 0x11)")
    x.check(res.length in (16, 20), 21, "reply of 16 or 20 bytes", "%d" % res.length)
    res = ops.read_mult(c, 0x11, oid, [ops.read_item(1025, 0), ops.read_item(1015, 0)])
    x.status(res, 0, 22, "open by id, read, close (mode 0x11)")
    x.equal(res.handle, 0, 22, "handle 0 after the close")
    x.equal([i["value"] for i in res.items], [b"note\0", b"ocCreator\0"], 22, "values by id")
    res = ops.write_mult(c, 1, oid, [ops.write_item(1025, 0, 4, b"kept\0")], access=3)
    x.check(res.ok and res.length == 20 and res.handle, 21, "mode 1 keeps the new handle",
            repr(res))
    h2 = res.handle
    if h2:
        res = ops.write_mult(c, 0x12, h2, [ops.write_item(1025, 0, 4, b"last\0")])
        x.status(res, 0, 21, "mode 0x12 writes and closes")
        x.status(ops.close_object(c, h2), ops.BAD_HANDLE, 4, "handle closed by mode 0x12")
    ro = open_by_id(c, oid, 1)
    res = ops.write_mult(c, 2, ro, [ops.write_item(1025, 0, 4, b"no\0")])
    x.status(res, ops.ST_RIGHT, 21, "item refused on a read-only handle")
    x.equal(res.length, 16, 21, "failure is a status reply")
    x.status(ops.close_object(c, ro), ops.BAD_HANDLE, 4, "failed item closed the handle")
    # items run in order until one fails; the failure closes the handle
    w = open_by_id(c, oid, 3)
    items = [ops.write_item(1002, 0, 0, op=3), ops.write_item(1004, 0, 3, u32(1)),
             ops.write_item(1005, 0, 3, u32(2), op=2), ops.write_item(1006, 0, 3, u32(3))]
    res = ops.write_mult(c, 2, w, items)
    x.status(res, 18, 21, "delete, write, operation 2, write")
    x.equal(res.length, 16, 21, "status reply")
    x.status(ops.close_object(c, w), ops.BAD_HANDLE, 4, "handle closed by the failed item")
    res = ops.read_mult(c, 0x11, oid, [ops.read_item(i, 0, 4) for i in (1002, 1004, 1006)])
    x.equal([(i["flags"], i["value"]) for i in res.items], [(0, None), (2, u32(1)), (0, None)],
            22, "deleted, written, not reached")
    x.status(ops.write_mult(c, 0, oid, [ops.write_item(1025, 0, 4, b"x\0")]), ops.MALFORMED, 21,
             "mode without bit 0 or 1")
    x.status(ops.read_mult(c, 0x20, oid, [ops.read_item(1025, 0)]), ops.MALFORMED, 22,
             "read mode without bit 0 or 1")
    # values that do not all fit: the leading ones come back, the handle stays open
    h = open_by_id(c, oid, 3)
    big = bytes(range(256)) * 8  # 2048 bytes each
    for i in (1, 2, 3):
        ops.write_attribute(c, h, 1043, i, ops.T_RECORD, big)
    res = ops.read_mult(c, 0x12, h, [ops.read_item(1043, i, 2048) for i in (1, 2, 3)])
    x.status(res, 0, 22, "three 2048-byte values")
    x.check(1 <= len(res.items) < 3 and res.handle == h, 22,
            "leading values that fit, handle kept open", "%d items, handle 0x%x" %
            (len(res.items), res.handle or 0))
    x.check(all(i["value"] == big for i in res.items), 22, "values intact")
    rest = ops.read_mult(c, 0x12, h, [ops.read_item(1043, 3, 2048)])
    x.check(rest.ok and len(rest.items) == 1 and rest.items[0]["value"] == big and
            rest.handle == 0, 22, "the rest in a second call, which closes", repr(rest))
    h = open_by_id(c, oid, 15)
    ops.delete_object(c, h)
    ops.close_object(c, h)


@scenario("enumerate")
def enumerate_(x):
    c = x.conn()
    f, fid = new_object(x, c, 6, "ocEnum" + x.tag, USER_A)
    ids = []
    for i in range(7):
        h, oid = new_object(x, c, 3, "ocE%s" % chr(97 + i), fid)
        ops.close_object(c, h)
        ids.append(oid)
    g, gid = new_object(x, c, 6, "ocSub", fid)
    ops.close_object(c, g)
    res = ops.begin_enum(c, f, 1, 3)
    x.status(res, 0, 16, "children of class 3")
    e = res.enum
    res = ops.read_enum(c, f, e, 3)
    x.status(res, 0, 18, "buffer smaller than one entry")
    x.equal((res.count, res.flags & 1, res.length), (0, 0, 24), 18, "no entry, no end flag")
    first = ops.read_enum(c, f, e, 8)
    x.equal((first.count, first.esize), (2, 4), 18, "two 4-byte entries into 8 bytes")
    x.check(first.flags & 2, 18, "flags bit 1 set", "flags %d" % first.flags)
    rest, reads, last = ops.enum_all(c, f, e, 400)
    x.equal(sorted(first.entries + rest), sorted(ids), 18, "every document once, no folder")
    x.check(last.flags & 1, 18, "end flag at the end")
    again = ops.read_enum(c, f, e, 400)
    x.equal((again.count, again.flags & 1), (0, 1), 18, "read after the end")
    x.status(ops.end_enum(c, f, e), 0, 17, "end enumeration")
    x.check(ops.end_enum(c, f, e).status != 0, 17, "end it again is refused")
    x.check(ops.read_enum(c, f, e, 400).status != 0, 18, "read an ended enumeration is refused")
    res = ops.begin_enum(c, f, 1, 6)
    got, _, _ = ops.enum_all(c, f, res.enum)
    x.equal(got, [gid], 18, "children of class 6")
    ops.end_enum(c, f, res.enum)
    # attribute search over attribute 21 (every child, 12-byte entries)
    res = ops.begin_enum(c, f, 2, 0, 8, 21, 0)
    x.status(res, 0, 16, "attribute search: every index of attribute 21")
    got, _, last = ops.enum_all(c, f, res.enum, 120)
    x.equal(last.esize if last.count else 12, 12, 18, "entry size 12")
    x.equal(sorted(idx for (_, attr, idx) in got), sorted(ids + [gid]), 18,
            "indexes are the child ids")
    x.check(all(attr == 21 for (_, attr, _) in got), 18, "entries name attribute 21")
    ops.end_enum(c, f, res.enum)
    # an enumeration ends with its handle
    res = ops.begin_enum(c, f, 1, 3)
    ops.close_object(c, f)
    f2 = open_by_id(c, fid, 15)
    x.status(ops.read_enum(c, f2, res.enum, 100), (ops.BAD_HANDLE, 2, 7), 18,
             "enumeration of a closed handle")
    for oid in ids + [gid]:
        h = open_by_id(c, oid, 15)
        ops.delete_object(c, h)
        ops.close_object(c, h)
    ops.delete_object(c, f2)
    ops.close_object(c, f2)


@scenario("events")
def events(x):
    a = x.conn()
    b = x.conn()
    f, fid = new_object(x, b, 6, "ocEv" + x.tag, USER_A)
    d, did = new_object(x, b, 3, "ocEvDoc", fid)
    ops.close_object(b, d)
    res = ops.query_events(a)
    x.status(res, ops.EVENTS, 19, "query without registrations")
    res = ops.register_events(a, [ops.event_spec(1, did, 3), ops.event_spec(2, fid, 3)])
    x.status(res, 0, 19, "register kind 1 and kind 2")
    x.equal(res.n, 2, 19, "two registration handles")
    h1, h2 = (res.words + [0, 0])[:2]
    x.check(h1 and h2 and h1 != h2, 19, "handles nonzero and distinct", repr(res.words))
    r = a.request(29)
    x.check(not r.events, "events", "no bit while nothing fired")
    d = open_by_id(b, did, 3)
    ops.write_attribute(b, d, 1025, 0, 4, b"changed\0")
    x.check(not ops.get_id(a, 0).events, "events", "nothing fires before the close")
    ops.close_object(b, d)
    r = a.request(29)
    x.check(r.events and len(r) == 16, "events", "bit 0 of byte 5 on a status-only reply",
            "flags %d" % r.flags)
    res = ops.query_events(a, 10)
    x.equal(res.words, [h2, h1], 19, "query hands out both (the document is a class-3 child "
            "of the folder), newest registration first")
    x.check(not res.events, 19, "no bit after everything was fetched")
    # kind 2: a new class-3 child under the folder
    n, nid = new_object(x, b, 3, "ocEvNew")
    ops.set_parent(b, n, fid)
    ops.close_object(b, n)
    res = ops.query_events(a, 10)
    x.check(h2 in res.words and h1 not in res.words, 19, "kind 2 fires for a child of class 3",
            repr(res.words))
    # fetching fewer than wait leaves the bit set
    for oid in (did, nid):
        h = open_by_id(b, oid, 3)
        ops.write_attribute(b, h, 1025, 0, 4, b"again\0")
        ops.close_object(b, h)
    res = ops.query_events(a, 1)
    x.check(res.ok and res.n == 1 and res.events, 19, "query of 1 of 2 leaves the bit set",
            repr(res))
    res = ops.query_events(a, 10)
    x.check(res.ok and res.n == 1 and not res.events, 19, "second query takes the other",
            repr(res))
    x.status(ops.register_events(a, [ops.event_spec(3, 0, 3), ops.event_spec(1, did, 3)]),
             ops.EVENTS, 19, "collector together with another registration")
    res = ops.unregister_events(a, [h1, h2])
    x.status(res, 0, 19, "unregister both")
    x.equal(res.n, 0, 19, "unregister answers n 0")
    x.status(ops.unregister_events(a, [h1]), ops.BAD_HANDLE, 19, "unregister again")
    x.status(ops.event_func(a, 4, 1, b"\0" * 10), ops.MALFORMED, 19, "function 4")
    # collector: (id, bits) pairs
    cc = x.conn()
    res = ops.register_events(cc, [ops.event_spec(3, 0, 3)])
    x.status(res, 0, 19, "collector alone")
    h = open_by_id(b, did, 3)
    ops.write_attribute(b, h, 1025, 0, 4, b"collected\0")
    ops.close_object(b, h)
    res = ops.query_events(cc, 10)
    x.check(res.ok and len(res.words) >= 2 and res.words[0] == did and res.words[1] & 2, 19,
            "collector gives (id, bits) with bit 2 (attributes)", repr(res.words))
    x.status(ops.register_events(cc, [ops.event_spec(1, did, 3)]), ops.EVENTS, 19,
             "a client with a collector registers nothing more")
    t, tid = new_object(x, b, 3, "ocEvThird", fid)
    ops.close_object(b, t)
    for oid in (did, nid, tid):
        h = open_by_id(b, oid, 3)
        ops.write_attribute(b, h, 1025, 0, 4, b"pairs\0")
        ops.close_object(b, h)
    res = ops.query_events(cc, 5)
    x.check(res.ok and res.n == 4 and res.events, 19,
            "maximum 5 gives two whole pairs, the bit stays set", repr(res))
    first = res.words if res.ok else []
    res = ops.query_events(cc, 10)
    x.check(res.ok and res.n == 2 and not res.events, 19, "the third pair follows", repr(res))
    pairs = first + (res.words if res.ok else [])
    x.equal(sorted(pairs[0::2]), sorted([did, nid, tid]), 19, "one pair per changed object")
    for oid in (did, nid, tid):
        h = open_by_id(b, oid, 15)
        ops.delete_object(b, h)
        ops.close_object(b, h)
    ops.delete_object(b, f)
    ops.close_object(b, f)


@scenario("conflict")
def conflict(x):
    a = x.conn(word(0x0A0A01))
    b = x.conn(word(0x0A0A02))
    a2 = x.conn(word(0x0A0A01))
    h, oid = new_object(x, a, 3, "ocLock" + x.tag, None, access=3, deny=2)
    x.status(ops.open_object(b, 2, 4, oid, 0, 2, 0), ops.ST_BUSY, 3,
             "write open from another client word meets deny 2")
    x.status(ops.open_object(b, 2, 4, oid, 0, 1, 1), ops.ST_BUSY, 3,
             "deny 1 from another client word meets access 1")
    res = ops.open_object(b, 2, 4, oid, 0, 1, 0)
    x.status(res, 0, 3, "read open from another client word")
    ops.close_object(b, res.handle)
    res = ops.open_object(a2, 2, 4, oid, 0, 2, 0)
    x.status(res, 0, 3, "same client word on another connection never conflicts")
    ops.close_object(a2, res.handle)
    ops.close_object(a, h)
    res = ops.open_object(b, 2, 4, oid, 0, 15, 0)
    x.status(res, 0, 3, "after the close the write open succeeds")
    ops.delete_object(b, res.handle)
    ops.close_object(b, res.handle)


# ---------------------------------------------------------------- data

@scenario("data")
def data(x):
    c = x.conn()
    h, oid = new_object(x, c, 3, "ocData" + x.tag, TEMP_FOLDER)
    lines, width = 64, 1728
    x.status(ops.set_data_context(c, h, 8, 1, 3), 2, 8, "page image without a page record")
    rec = pages.page_record(2, 2, width, lines)
    ops.write_attribute(c, h, 1012, 1, ops.T_RECORD, rec)
    x.status(ops.set_data_context(c, h, 8, 1, 3), 0, 8, "write page 1 as type 8")
    res = ops.get_data_context(c, h)
    x.status(res, 0, 28, "data context while writing")
    if res.ok:
        # the height of a page still being written is not fixed by the
        # tables: the server's container counts lines only when the page
        # ends (0), a responder may give the record's height
        got = (res.encoding, res.width, res.height)
        x.check(got in ((259, width, 0), (259, width, lines)), 28,
                "encoding, width, height = (259, %d, 0 or %d)" % (width, lines),
                "got %r" % (got,))
    mmr = pages.mmr_white(lines)
    x.status(ops.write_data(c, h, mmr), 0, 10, "write the MMR page")
    x.status(ops.end_data_context(c, h), 0, 9, "commit")
    x.status(ops.end_data_context(c, h), ops.ST_CONTEXT, 9, "end without a context")
    x.status(ops.write_data(c, h, b"x"), ops.ST_CONTEXT, 10, "write without a context")
    x.status(ops.read_data(c, h, 100), ops.ST_CONTEXT, 11, "read without a context")
    x.status(ops.get_data_context(c, h), ops.ST_CONTEXT, 28, "no active context")
    x.equal(ops.read_u32(c, h, 1017).number, 1, 6, "1017 page count")
    x.equal(ops.read_u32(c, h, 1030, 1).number, 8, 6, "1030 native format of page 1")
    res = ops.read_attribute(c, h, 1012, 1, 24)
    x.check(res.ok and res.value[8:16] == struct.pack("<II", width, lines), 6,
            "1012 keeps width and height", repr(res.value if res.ok else res))
    # read it back: a page image ends with an empty block
    x.status(ops.set_data_context(c, h, 8, 1, 1), 0, 8, "read page 1 as type 8")
    res = ops.get_data_context(c, h)
    x.check(res.ok and (res.encoding, res.width, res.height) == (259, width, lines), 28,
            "record while reading", repr(res))
    got, blocks = b"", []
    for _ in range(100):
        res = ops.read_data(c, h, 4074)
        if not x.check(res.ok, 11, "read block", repr(res)):
            break
        blocks.append((len(res.data), res.end))
        got += res.data
        if res.end:
            break
    x.check(blocks and blocks[-1] == (0, 1), 11, "page image ends with an empty block",
            repr(blocks))
    x.check(pages.starts_with_white_lines(got, lines), 11, "MMR data of %d white lines" % lines,
            got[:16].hex())
    ops.end_data_context(c, h)
    # a raw BMP page: plain file rules (end flag on the block that reaches the end)
    bmp = pages.bmp(40, 30)
    x.status(ops.set_data_context(c, h, 0x20000, 0, 2), 2, 8, "append of a plain type")
    x.status(ops.set_data_context(c, h, 0x20000, 2, 3), 0, 8, "write a BMP page as page 2")
    for i in range(0, len(bmp), 1000):
        ops.write_data(c, h, bmp[i:i + 1000])
    x.status(ops.end_data_context(c, h), 0, 9, "commit the BMP page")
    x.equal(ops.read_u32(c, h, 1017).number, 2, 6, "page count after the append")
    x.equal(ops.read_u32(c, h, 1030, 2).number, 0x20000, 6, "1030 of the BMP page")
    x.equal(ops.read_u32(c, h, 1013, 2).number, len(bmp), 6, "1013 size of the BMP page")
    for most in (609, 1000, len(bmp), 4074):
        ops.set_data_context(c, h, 0x20000, 2, 1)
        got, flags = b"", []
        for _ in range(50):
            res = ops.read_data(c, h, most)
            if not res.ok:
                break
            got += res.data
            flags.append(res.end)
            if res.end:
                break
        ops.end_data_context(c, h)
        whole = -(-len(bmp) // most)
        x.check(got == bmp and len(flags) == whole and flags[-1] == 1, 11,
                "BMP back in %d blocks of %d, end flag on the last" % (whole, most),
                "%d bytes, flags %r" % (len(got), flags))
    # annotations: an empty one reads as one empty block with the end flag
    x.status(ops.set_data_context(c, h, 256, 1, 3), 0, 8, "write an empty annotation")
    x.status(ops.end_data_context(c, h), 0, 9, "commit the empty annotation")
    ops.set_data_context(c, h, 256, 1, 1)
    res = ops.read_data(c, h, 4074)
    x.check(res.ok and res.data == b"" and res.end == 1, 11, "empty file: one empty block, end",
            repr(res))
    ops.end_data_context(c, h)
    ann = bytes(range(200))
    ops.set_data_context(c, h, 256, 1, 3)
    ops.write_data(c, h, ann)
    ops.end_data_context(c, h)
    ops.set_data_context(c, h, 256, 1, 1)
    res = ops.read_data(c, h, 200)
    x.check(res.ok and res.data == ann and res.end == 1, 11,
            "block ending exactly at the end carries the end flag", repr(res))
    ops.end_data_context(c, h)
    x.status(ops.set_data_context(c, h, 256, 2, 1), ops.ST_NO_ITEM, 8, "page without annotation")
    x.status(ops.set_data_context(c, h, 8, 7, 1), ops.ST_NO_ITEM, 8, "page 7 of 2")
    x.status(ops.set_data_context(c, h, 128, 1, 3), 2, 8, "thumbnail can not be written")
    x.status(ops.set_data_context(c, h, 3, 1, 1), 2, 8, "unknown type 3")
    x.status(ops.set_data_context(c, h, 0x20000, 1, 9), 2, 8, "mode 9")
    x.status(ops.delete_data(c, h, 256, 1, 1), 0, 23, "erase annotation of page 1")
    x.status(ops.set_data_context(c, h, 256, 1, 1), ops.ST_NO_ITEM, 8, "erased annotation")
    x.status(ops.delete_data(c, h, 0x20000, 2, 1), 0, 23, "delete page 2")
    x.equal(ops.read_u32(c, h, 1017).number, 1, 6, "page count after the delete")
    x.status(ops.delete_data(c, h, 1, 5, 1), ops.ST_DB, 23, "delete page 5 of 1")
    ro = open_by_id(c, oid, 1)
    x.status(ops.set_data_context(c, ro, 0x20000, 1, 3), ops.ST_RIGHT, 8,
             "write through a read-only handle")
    ops.close_object(c, ro)
    s = ops.open_object(c, 1, 2, 0, 0, 1, 0)
    x.check(ops.set_data_context(c, s.handle, 1, 1, 1).status >= 0x8000, 8,
            "the server object offers no data context (0x8000 or above)")
    x.status(ops.close_object(c, s.handle), 0, 4, "the refused operation left the handle open")
    ops.delete_object(c, h)
    ops.close_object(c, h)


# ---------------------------------------------------------------- server jobs

def job_folder(x, c, name, parent=USER_A):
    return new_object(x, c, 6, name, parent)


@scenario("jobs")
def jobs(x):
    c = x.conn()
    f, fid = job_folder(x, c, "ocJobs" + x.tag)
    src, sid = new_object(x, c, 3, "Report", fid)
    bmp = pages.bmp(20, 10)
    ops.set_data_context(c, src, 0x20000, 1, 3)
    ops.write_data(c, src, bmp)
    x.status(ops.end_data_context(c, src), 0, 9, "source page")
    # copy data
    dst, dstid = new_object(x, c, 3, "ocCopyDst", fid)
    x.status(ops.init_copy_data(c, src, 1, 1, dst, 1), 0, 25, "copy page 1")
    res = ops.poll(ops.copy_data_state, c)
    x.check(res.ok and res.state == 3, 32, "copy data finishes with state 3", repr(res))
    x.equal(ops.copy_data_state(c).state, 0, 32, "the next poll reports 0")
    x.equal(ops.read_u32(c, dst, 1017).number, 1, 6, "destination has one page")
    ops.set_data_context(c, dst, 0x20000, 1, 1)
    res = ops.read_data(c, dst, 4074)
    x.check(res.ok and res.data == bmp and res.end == 1, 11, "copied page data", repr(res))
    ops.end_data_context(c, dst)
    x.status(ops.init_copy_data(c, src, 1, 0, dst, 1), 0, 25, "copy of 0 pages starts")
    res = ops.poll(ops.copy_data_state, c)
    x.check(res.ok and res.state not in (0, 1, 2, 3), 32, "and fails", repr(res))
    x.status(ops.init_copy_data(c, src, 1, 1, 0x7FFF0001, 1), ops.BAD_HANDLE, 25,
             "destination handle never given")
    # copy document into its own folder: parenthesis style
    x.status(ops.init_copy_document(c, src, 0, fid, 1), 0, 39, "copy document")
    res = ops.poll(ops.copy_document_state, c)
    x.check(res.ok and res.state == 3 and cls_of(res.id) == 3, 40, "copy finished with a new id",
            repr(res))
    newid = res.id if res.ok else 0
    again = ops.copy_document_state(c)
    x.equal((again.state, again.id), (0, 0), 40, "the next poll reports 0")
    n = open_by_id(c, newid, 1)
    x.equal(read_name(c, n), "Report (1)", 6, "copy named Report (1)")
    x.equal(ops.get_parent(c, n).id, fid, 15, "copy filed in the folder")
    x.equal(ops.read_u32(c, n, 1017).number, 1, 6, "copy has the page")
    ops.close_object(c, n)
    x.status(ops.init_copy_document(c, src, 0, TEMP_FOLDER, 0), 0, 39, "copy without pages")
    res = ops.poll(ops.copy_document_state, c)
    n = open_by_id(c, res.id, 15)
    x.equal(read_name(c, n), "Report", 6, "name kept in the temporary folder")
    x.status(ops.read_u32(c, n, 1017), ops.ST_DB, 6, "copy without bit 0 has no pages")
    ops.delete_object(c, n)
    ops.close_object(c, n)
    # unique names
    res = ops.unique_name(c, f, "Report", 1, 1, 48, 1)
    x.status(res, 0, 41, "unique name, parenthesis style")
    x.check(res.ok and res.name == "Report (2)" and res.length == 19 + len(res.name), 41,
            "Report and Report (1) taken: Report (2)", repr(getattr(res, "name", None)))
    x.status(ops.unique_name(c, f, "Report", 1, 1, 48, 0), ops.ST_NAME_TAKEN, 41,
             "taken name without rename")
    res = ops.unique_name(c, f, "Fresh", 1, 1, 48, 0)
    x.equal(getattr(res, "name", None), "Fresh", 41, "free name unchanged")
    res = ops.unique_name(c, f, "Report", 1, 0, 48, 1)
    x.equal(getattr(res, "name", None), "Report1", 41, "digits style")
    long = "L" * 46 + "x"
    h, _ = new_object(x, c, 3, long, fid)
    ops.close_object(c, h)
    res = ops.unique_name(c, f, long, 1, 1, 48, 1)
    x.check(res.ok and len(res.name) <= 47 and res.name.endswith(" (1)") and
            res.name.startswith("LLLL"), 41, "47-character name: suffix fits in 48 bytes",
            repr(getattr(res, "name", None)))
    # copy folder (digits style, bare name preferred) and delete folder
    g, gid = job_folder(x, c, "ocFold" + x.tag)
    d, did = new_object(x, c, 3, "ocInside", gid)
    ops.close_object(c, d)
    x.status(ops.init_copy_folder(c, g, 0, USER_A), 0, 34, "copy folder")
    res = ops.poll(ops.copy_folder_state, c)
    x.check(res.ok and res.state == 3 and cls_of(res.id) == 6, 35, "copy folder done",
            repr(res))
    cid = res.id if res.ok else 0
    x.equal(ops.copy_folder_state(c).state, 0, 35, "the next poll reports 0")
    cf = open_by_id(c, cid, 15)
    x.equal(read_name(c, cf), "ocFold" + x.tag + "1", 6, "copy named with digit 1")
    x.equal(ops.get_parent(c, cf).id, USER_A, 15, "copy under the destination")
    kids = children(c, cf, 3)
    x.check(kids is not None and len(kids) == 1 and kids[0] != did, 18, "copy holds a copy of "
            "the document", repr(kids))
    x.status(ops.init_delete_folder(c, cf), 0, 36, "delete the copy")
    res = ops.poll(ops.delete_folder_state, c)
    x.check(res.ok and res.state == 3, 37, "delete folder done", repr(res))
    x.equal(ops.delete_folder_state(c).state, 0, 37, "the next poll reports 0")
    ops.close_object(c, cf)
    u = open_by_id(c, USER_A, 1, 0, 5)
    kids = children(c, u, 6)
    x.check(kids is not None and cid not in kids and gid in kids, 18,
            "deleted copy gone from the user, source still there")
    ops.close_object(c, u)
    # a delete that meets an open document fails and puts the folder back
    held = open_by_id(c, did, 1)
    x.status(ops.init_delete_folder(c, g), 0, 36, "delete a folder whose document is open")
    res = ops.poll(ops.delete_folder_state, c)
    x.check(res.ok and res.state not in (0, 1, 2, 3), 37, "that delete fails", repr(res))
    x.equal(ops.get_parent(c, g).id, USER_A, 15, "folder back under its parent")
    ops.close_object(c, held)
    # move folder with and without rename
    m, mid = job_folder(x, c, "ocMove" + x.tag, fid)
    x.status(ops.move_folder(c, m, USER_A, 0), 0, 38, "move without rename")
    x.equal((ops.get_parent(c, m).id, read_name(c, m)), (USER_A, "ocMove" + x.tag), 38,
            "parent and name")
    m2, m2id = job_folder(x, c, "ocMove" + x.tag, fid)
    x.status(ops.move_folder(c, m2, USER_A, 1), 0, 38, "move onto a taken name with rename")
    x.equal(read_name(c, m2), "ocMove" + x.tag + "1", 38, "renamed with digit 1")
    ro = open_by_id(c, m2id, 1)
    x.status(ops.move_folder(c, ro, fid, 0), ops.ST_RIGHT, 38, "move without right 8")
    ops.close_object(c, ro)
    # clean up
    for h in (src, dst):
        ops.delete_object(c, h)
        ops.close_object(c, h)
    for h in (m, m2, g, f):
        ops.init_delete_folder(c, h)
        ops.poll(ops.delete_folder_state, c)
        ops.close_object(c, h)


# ---------------------------------------------------------------- server object

@scenario("server")
def server(x):
    c = x.conn()
    res = ops.open_object(c, 1, 2, 0, 0, 1, 0)
    x.status(res, 0, 3, "open the server object, mode 1")
    s = res.handle
    x.check(ops.get_id(c, s).status >= 0x8000, 12, "the server object offers no GetId")
    res = ops.open_object(c, 2, 4, ops.SERVER_ID, 0, 1, 0)
    x.status(res, 0, 3, "class byte 4 with id 0x02000000")
    ops.close_object(c, res.handle)
    x.status(ops.open_object(c, 1, 2, 0, 0, 0, 0), ops.MALFORMED, 3, "access 0")
    x.status(ops.open_object(c, 1, 2, 0, 5, 1, 0), ops.MALFORMED, 3, "parameter not 0")
    x.status(ops.open_object(c, 3, 2, 0, 0, 1, 0), ops.MALFORMED, 3, "mode 3")
    res = ops.read_attribute(c, s, 6000, 0, 256)
    x.check(res.status == ops.NOT_FOUND or (res.ok and res.vtype == 4 and
            res.value.endswith(b"\0")), 6, "6000 version text (or 0x8014 before the service "
            "host writes it)", repr(res))
    res = ops.read_attribute(c, s, 6011, 0, 2)
    x.check(res.ok and res.vtype == 2 and len(res.value) == 2, 6, "6011 server mode word",
            repr(res))
    mode = struct.unpack("<H", res.value)[0] if res.ok and len(res.value) == 2 else None
    res = ops.read_attribute(c, s, 1031, 0, 16)
    x.check(res.ok and res.vtype == 5 and len(res.value) == 16, 6, "1031 date-time of 16 bytes",
            repr(res))
    x.status(ops.read_attribute(c, s, 1031, 0, 8), ops.READ_FAILED, 6, "1031 into 8 bytes")
    x.status(ops.read_attribute(c, s, 1031, 0, 0), ops.MALFORMED, 6, "1031 into 0 bytes")
    x.status(ops.read_attribute(c, s, 1031, 1, 16), ops.MALFORMED, 6, "1031 index 1")
    x.status(ops.read_attribute(c, s, 6009, 0x7A7A, 4), ops.NOT_FOUND, 6, "missing attribute")
    # writes signal event 2 on the server object
    a = x.conn()
    res = ops.register_events(a, [ops.event_spec(1, ops.SERVER_ID, 2)])
    x.status(res, 0, 19, "register on the server object")
    reg = res.words[0] if res.ok and res.words else None
    sw = ops.open_object(c, 1, 2, 0, 0, 3, 0).handle
    x.status(ops.write_attribute(c, sw, 6003, 0x7A7A, 3, u32(77)), 0, 5, "write on the server")
    x.equal(ops.read_u32(c, sw, 6003, 0x7A7A).number, 77, 6, "value back")
    x.check(a.request(29).events, "events", "bit set after a server-object write")
    got = ops.drain_events(a)
    x.equal(got, [reg], 19, "the registration on 0x02000000 fired")
    ops.write_attribute(c, sw, 6003, 0x7A7B, 4, b"abcdefgh\0")
    res = ops.read_attribute(c, s, 6003, 0x7A7B, 4)
    x.check(res.ok and res.value == b"abcd" and res.length == 31, 6,
            "server string cut to the buffer, length field = bytes sent", repr(res))
    ops.delete_attribute(c, sw, 6003, 0x7A7B)
    a.request(29)
    ops.drain_events(a)
    x.status(ops.delete_attribute(c, sw, 6003, 0x7A7A), 0, 5, "delete on the server")
    x.check(a.request(29).events, "events", "a delete on the server object signals too")
    ops.drain_events(a)
    x.status(ops.read_attribute(c, sw, 6003, 0x7A7A, 4), ops.NOT_FOUND, 6, "deleted value")
    if mode is not None:
        res = ops.write_attribute(c, sw, 6011, 0, 2, u16(mode ^ 3))
        x.check(res.status >= 0x8000, 5, "6011 written by a client is refused",
                "status 0x%x" % res.status)
        x.equal(ops.read_attribute(c, s, 6011, 0, 2).value, u16(mode), 6, "6011 unchanged")
        if res.ok:
            ops.write_attribute(c, sw, 6011, 0, 2, u16(mode))
    # enumeration over the attribute keys
    res = ops.begin_enum(c, s, 2, 0, 0, 6011, 0)
    x.status(res, 0, 16, "server object: enumerate attribute 6011")
    got, _, last = ops.enum_all(c, s, res.enum, 120)
    x.check([(a_, i) for (_, a_, i) in got] == [(6011, 0)] and last.flags & 3 == 3, 18,
            "one entry {6011, 0} with the end flag", repr(got))
    x.status(ops.end_enum(c, s, res.enum), 0, 17, "end the server enumeration")
    x.status(ops.begin_enum(c, s, 1, 3), ops.SERVER_FAILURE, 16, "kind 1 on the server object")
    x.check(ops.set_parent(c, s, USER_A).status >= 0x8000, 14, "no parent on the server object")
    x.status(ops.close_object(c, s), 0, 4, "refused operations left the handle open")
    ops.close_object(c, sw)


@scenario("logins")
def logins(x):
    uid = x.user_id
    w1, w2 = word(0x0B0B01), word(0x0B0B02)
    l1 = x.conn(w1)
    l2 = x.conn(w2)
    obs = x.conn()
    s = ops.open_object(obs, 1, 2, 0, 0, 1, 0).handle
    x.status(ops.open_object(l1, 1, 1, 5, 0, 3, 0), ops.MALFORMED, 3, "registration with id 5")
    x.status(ops.open_object(l1, 1, 1, 0, 1, 3, 0), ops.MALFORMED, 3,
             "registration with parameter 1")
    r1 = ops.open_object(l1, 1, 1, 0, 0, 3, 0)
    x.status(r1, 0, 3, "client registration object")
    r1 = r1.handle
    x.status(ops.write_attribute(l1, r1, 100, 1, 3, u32(2)), ops.MALFORMED, 5,
             "type write with index 1")
    x.status(ops.write_attribute(l1, r1, 100, 0, 3, u32(2)), 0, 5, "client type 2")
    x.status(ops.write_attribute(l1, r1, 777, 0, 3, u32(2)), 0, 5, "other attribute accepted")
    x.check(ops.read_attribute(l1, r1, 100, 0, 4).status >= 0x8000, 6,
            "registration offers no read")
    x.status(ops.write_attribute(l1, r1, 6004, uid, 3, u32(uid), op=3), ops.NOT_FOUND, 5,
             "logout without a login")
    reg = ops.register_events(obs, [ops.event_spec(1, ops.SERVER_ID, 2)]).words[0]
    x.status(ops.write_attribute(l1, r1, 6004, uid, 3, u32(uid)), 0, 5, "login")
    x.check(obs.request(29).events, "events", "a login signals the server object")
    x.equal(ops.drain_events(obs), [reg], 19, "registration on 0x02000000 fired by the login")
    res = ops.read_attribute(obs, s, 6004, uid, 22)
    x.check(res.ok and res.vtype == 5 and len(res.value) == 22, 6, "login record of 22 bytes",
            repr(res))
    if res.ok and len(res.value) == 22:
        x.equal((res.value[:4], struct.unpack_from("<H", res.value, 4)[0]), (w1, 1), 6,
                "address of the first client, count 1")
    r2 = ops.open_object(l2, 1, 1, 0, 0, 3, 0).handle
    x.status(ops.write_attribute(l2, r2, 100, 0, 5, u32(2) + w2), 0, 5, "8-byte type and address")
    x.status(ops.write_attribute(l2, r2, 6004, uid, 3, u32(uid)), 0, 5, "second login counted")
    res = ops.read_attribute(obs, s, 6004, uid, 22)
    x.check(res.ok and res.value[:4] == w1 and res.value[4:6] == u16(2), 6,
            "count 2, first address kept", repr(res.value if res.ok else res))
    res = ops.begin_enum(obs, s, 2, 0, 0, 6004, 0)
    got, _, _ = ops.enum_all(obs, s, res.enum, 120)
    ops.end_enum(obs, s, res.enum)
    x.check((6004, uid) in [(a_, i) for (_, a_, i) in got], 18, "enumeration lists the login",
            repr(got))
    x.status(ops.write_attribute(l2, r2, 6004, uid, 3, u32(uid), op=3), 0, 5, "one logout")
    res = ops.read_attribute(obs, s, 6004, uid, 22)
    x.check(res.ok and res.value[4:6] == u16(1), 6, "count 1", repr(res))
    x.status(ops.write_attribute(l1, r1, 6004, uid, 3, u32(uid), op=3), 0, 5, "last logout")
    x.status(ops.read_attribute(obs, s, 6004, uid, 22), ops.NOT_FOUND, 6, "record gone")
    # a client that drops without logging out loses its record
    ops.write_attribute(l1, r1, 6004, uid, 3, u32(uid))
    ops.write_attribute(l2, r2, 6004, uid, 3, u32(uid))
    l1.close()
    gone = False
    for _ in range(100):
        if ops.read_attribute(obs, s, 6004, uid, 22).status == ops.NOT_FOUND:
            gone = True
            break
        time.sleep(0.05)
    x.check(gone, 6, "dropped client's login record deleted whatever its count")
    x.status(ops.close_object(l2, r2), 0, 4, "close the registration")
    x.status(ops.close_object(obs, s), 0, 4, "close the server object")


# ---------------------------------------------------------------- lists, relay

@scenario("serverlist")
def serverlist(x):
    c = x.conn()
    res = ops.get_server_by_index(c, 0)
    x.status(res, 0, 24, "index 0")
    host = b""
    if res.ok:
        e = res.entry
        host = e["name"]
        x.check(host and len(host) < 48, 24, "index 0 names this host", repr(host))
        x.equal((e["addrlen"], e["family"]), (16, 2), 24, "address length 16, family 2")
        x.check(e["zero"] == b"\0" * 8, 24, "8 zero bytes at the end")
    count = 0
    for i in range(1, 40):
        res = ops.get_server_by_index(c, i)
        if res.status == ops.SERVER_INDEX:
            break
        x.check(res.ok and res.entry["addrlen"] == 16 and res.entry["family"] == 2, 24,
                "entry %d" % i, repr(res))
        count += 1
    x.status(ops.get_server_by_index(c, count + 1), ops.SERVER_INDEX, 24, "index past the end")
    x.status(ops.get_server_by_index(c, 0xFFFF), ops.SERVER_INDEX, 24, "index 0xFFFF")
    server = host.decode("latin-1") if host else "localhost"
    s = ops.open_object(c, 1, 2, 0, 0, 1, 0).handle
    mode_res = ops.read_attribute(c, s, 6011, 0, 2)
    ops.close_object(c, s)
    mode = struct.unpack("<H", mode_res.value)[0] if mode_res.ok else None
    res = ops.first_user_name(c, server)
    x.status(res, 0, 30, "first user name")
    names = []
    if res.ok:
        x.check(res.context != 0, 30, "enumeration context nonzero")
        names.append(ops.cstr(res.name))
        ctx = res.context
        for _ in range(1000):
            res = ops.next_user_name(c, ctx)
            if not res.ok:
                break
            names.append(ops.cstr(res.name))
        x.status(res, 13, 31, "end of the user list")
        x.check(ops.next_user_name(c, ctx).status != 0, 31, "context gone after the end")
    if mode is not None and mode <= 1:
        x.equal(names, [b"Orvella"], 30, "mode %d lists the built-in user" % mode)
        res = ops.get_user_attr(c, "Orvella", server)
        x.status(res, 0, 26, "user attributes of Orvella")
        x.equal(getattr(res, "user_type", None), 1, 26, "user type in mode %d" % mode)
    else:
        res = ops.get_user_attr(c, names[0] if names else b"nobody", server)
        x.check(res.status in (0, 16), 26, "user attributes", repr(res))
    x.status(ops.net_user_enum(c), ops.NOT_SUPPORTED, 29, "opcode 29")
    # indexing relay: lengths must agree whatever the answer
    msg = struct.pack("<HHII", 1, 0, 0, 0) + b"\0" * 4
    res = ops.edms_request(c, msg, 2048)
    x.check(res.ok or res.status >= 0x8000, 27, "indexing relay answers", repr(res))
    res = ops.edms_request(c, msg, 0)
    x.check(res.status == ops.SERVER_FAILURE or (res.ok and len(res.message) == 0), 27,
            "reply capacity 0", repr(res))


# ---------------------------------------------------------------- streams, jobs

@scenario("stream")
def stream(x):
    prod = x.conn()
    dev = x.conn()
    mask = 0x40000000
    res = ops.open_object(prod, 1, 15, 0, 0, 3, 0)
    x.status(res, 0, 3, "new stream job")
    p = res.handle
    jid = ops.get_id(prod, p).id
    x.check(cls_of(jid) == 15, 12, "stream job id of class 15", "0x%x" % jid)
    x.status(ops.write_attribute(prod, p, 1000, 0, 3, u32(mask)), 0, 5, "job type")
    x.status(ops.write_attribute(prod, p, 1600, 0, 3, u32(0)), 0, 5, "write format 0")
    x.status(ops.read_attribute(prod, p, 1601, 0, 4), ops.WRITE_FAILED, 6,
             "missing stream attribute")
    x.status(ops.open_object(dev, 3, 15, 0, mask, 1, 0), ops.NO_STREAM_JOB, 3,
             "no ready job yet")
    x.status(ops.open_object(dev, 2, 15, 0x0FFFFFFE, 0, 1, 0), ops.NO_STREAM_JOB, 3, "unknown id")
    x.status(ops.signal_event(prod, p, 6500, 0), 0, 7, "job ready")
    x.status(ops.open_object(dev, 3, 15, 0, 0x20000000, 1, 0), ops.NO_STREAM_JOB, 3,
             "mask without a common bit")
    res = ops.open_object(dev, 3, 15, 0, mask | 1, 1, 0)
    x.status(res, 0, 3, "device takes the ready job")
    d = res.handle
    x.equal(ops.get_id(dev, d).id, jid, 12, "same job")
    x.status(ops.write_attribute(dev, d, 1601, 0, 3, u32(0)), 0, 5, "read format 0")
    x.status(ops.open_object(dev, 3, 15, 0, mask, 1, 0), ops.NO_STREAM_JOB, 3, "taken job is "
             "not ready any more")
    payload = bytes((i * 31 + 7) & 0xFF for i in range(40000))
    sent = 0
    for _ in range(20):
        chunk = payload[sent:sent + 4070]
        res = ops.write_stream(prod, p, chunk, 0)
        if not res.ok:
            break
        sent += res.taken
        if res.taken < len(chunk):
            break
    x.equal(sent, 0x8000, 33, "the ring takes 0x8000 bytes")
    res = ops.write_stream(prod, p, payload[sent:sent + 100], 0)
    x.check(res.ok and res.taken == 0, 33, "a full ring takes 0 bytes", repr(res))
    got = b""
    for _ in range(40):
        res = ops.read_data(dev, d, 4074)
        if not res.ok or not res.data:
            break
        got += res.data
    x.check(got == payload[:sent] and res.ok and res.end == 0, 11,
            "device reads what was taken, no end yet", "%d bytes" % len(got))
    for _ in range(40):
        chunk = payload[sent:sent + 4070]
        res = ops.write_stream(prod, p, chunk, 1 if sent + len(chunk) >= len(payload) else 0)
        if not res.ok:
            break
        sent += res.taken
        if sent >= len(payload):
            break
        while True:
            r = ops.read_data(dev, d, 4074)
            if not r.ok or not r.data:
                break
            got += r.data
    end = 0
    for _ in range(40):
        r = ops.read_data(dev, d, 4074)
        if not r.ok:
            break
        got += r.data
        if r.end:
            end = 1
            break
    x.check(got == payload and end == 1, 11, "whole stream with the end flag",
            "%d of %d bytes, end %d" % (len(got), len(payload), end))
    x.status(ops.write_stream(prod, p, b"more", 0), ops.WRITE_FAILED, 33, "write after the end")
    x.status(ops.close_object(dev, d), 0, 4, "device closes")
    x.status(ops.close_object(prod, p), 0, 4, "producer closes")
    x.status(ops.open_object(dev, 2, 15, jid, 0, 1, 0), ops.NO_STREAM_JOB, 3, "job gone")
    # planes to pixels: R0 R1 G0 G1 B0 B1 reads back as R0 G0 B0 R1 G1 B1
    p = ops.open_object(prod, 1, 15, 0, 0, 3, 0).handle
    ops.write_attribute(prod, p, 1600, 0, 3, u32(4))
    ops.write_attribute(prod, p, 1601, 0, 3, u32(5))
    ops.write_attribute(prod, p, 1012, 0, 5, pages.page_record(2, 2, 2, 1, 4, 24))
    ops.write_stream(prod, p, b"\x10\x11\x20\x21\x30\x31", 1)
    res = ops.read_data(prod, p, 100)
    x.check(res.ok and res.data == b"\x10\x20\x30\x11\x21\x31", 11, "planes become pixels",
            repr(res.data if res.ok else res))
    ops.close_object(prod, p)
    p = ops.open_object(prod, 1, 15, 0, 0, 3, 0).handle
    ops.write_attribute(prod, p, 1600, 0, 3, u32(2))
    ops.write_attribute(prod, p, 1601, 0, 3, u32(5))
    ops.write_stream(prod, p, b"abc", 1)
    x.status(ops.read_data(prod, p, 100), ops.NOT_CONVERTIBLE, 11, "formats 2 to 5")
    ops.close_object(prod, p)
    # abortion: both sides refuse afterwards
    p = ops.open_object(prod, 1, 15, 0, 0, 3, 0).handle
    ops.write_attribute(prod, p, 1600, 0, 3, u32(0))
    ops.write_attribute(prod, p, 1601, 0, 3, u32(0))
    ops.write_stream(prod, p, b"abc", 0)
    x.status(ops.write_attribute(prod, p, 1028, 0, 3, u32(1)), 0, 5, "abort the stream")
    x.status(ops.write_stream(prod, p, b"more", 0), ops.WRITE_FAILED, 33, "write after abort")
    x.status(ops.read_data(prod, p, 100), ops.READ_FAILED, 11, "read after abort")
    ops.close_object(prod, p)


@scenario("nextjob")
def nextjob(x):
    c = x.conn(word(0x0C0C01))
    x.status(ops.open_object(c, 3, 3, 0, 0x40000000, 1, 0), ops.SCHEDULER, 3,
             "next job for an unregistered session")
    reg = ops.open_object(c, 1, 1, 0, 0, 3, 0).handle
    ops.write_attribute(c, reg, 100, 0, 3, u32(1))
    x.status(ops.open_object(c, 3, 3, 0, 0x40000000, 1, 0), ops.NO_JOB, 3,
             "next job with no job waiting")
    x.status(ops.close_object(c, reg), 0, 4, "close the device registration")
