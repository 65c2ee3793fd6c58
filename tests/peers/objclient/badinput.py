"""Bad-input scenarios: every one checks the answer it expects and that the
session (and the server) lives on."""

import errno
import socket
import struct
import threading
import time

import ops
import wire
from report import u16, u32, word
from scenarios import TEMP_FOLDER, new_object, scenario


@scenario("short")
def short(x):
    c = x.conn()
    # under 16 bytes or another magic: no reply at all
    c.send_frame(b"\x0f\x00\x50\x43" + b"\0" * 11)
    x.check(c.nothing_within(0.5), "bad", "15-byte packet gets no reply")
    x.alive(c, "a 15-byte packet")
    pkt = bytearray(wire.build_packet(29, b"", c.next_seq(), c.word))
    pkt[2:4] = b"\x51\x43"
    c.send_frame(bytes(pkt))
    x.check(c.nothing_within(0.5), "bad", "wrong magic gets no reply")
    x.alive(c, "a wrong magic")
    c.send_frame(b"")
    x.check(c.nothing_within(0.5), "bad", "empty frame gets no reply")
    x.alive(c, "an empty frame")
    # one byte under each opcode's fixed part: 0x8008
    for op in sorted(ops.MIN_REQUEST):
        need = ops.MIN_REQUEST[op]
        if need <= 16:
            continue
        r = c.request(op, b"\0" * (need - 17))
        x.check(r.status == ops.MALFORMED and len(r) == 16, op,
                "request of %d bytes (fixed part %d) answers 0x8008" % (need - 1, need),
                "status 0x%x, %d bytes" % (r.status, len(r)))
    # header length field that disagrees with the frame
    for total in (17, 4000, 0xFFFF, 0):
        seq = c.next_seq()
        body = struct.pack("<I", 0x7FFF0001)
        pkt = bytearray(wire.build_packet(12, body, seq, c.word))
        pkt[0:2] = u16(total)
        c.send_frame(bytes(pkt))
        try:
            r = c.read_reply(seq, 5.0)
            ok = r.status in (ops.BAD_HANDLE, ops.MALFORMED)
            detail = "status 0x%x" % r.status
        except wire.NoReply:
            ok, detail = True, "no reply"
        x.check(ok, "bad", "header length %d on a 20-byte packet" % total, detail)
        x.alive(c, "header length %d" % total)


@scenario("lengths")
def lengths(x):
    c = x.conn()
    h, oid = new_object(x, c, 3, "ocLen" + x.tag, TEMP_FOLDER)
    x.status(ops.write_attribute(c, h, 1025, 0, 4, b"abcd", length=200), ops.MALFORMED, 5,
             "value length 200 with 4 bytes")
    x.status(ops.write_attribute(c, h, 1025, 0, 4, b"", length=0xFFFF), ops.MALFORMED, 5,
             "value length 0xFFFF with none")
    x.status(ops.read_attribute(c, h, 1025, 0), ops.ST_DB, 6, "nothing was written")
    ops.set_data_context(c, h, 0x20000, 0, 2)
    x.status(ops.write_data(c, h, b"x" * 10, length=500), ops.MALFORMED, 10,
             "data length 500 with 10 bytes")
    ops.end_data_context(c, h)
    x.status(ops.event_func(c, 1, 5, ops.event_spec(1, oid, 3)), ops.MALFORMED, 19,
             "5 registrations announced, 1 sent")
    x.status(ops.event_func(c, 1, 0xFFFF, b""), ops.MALFORMED, 19, "count 0xFFFF, nothing sent")
    x.status(ops.event_func(c, 2, 3, u32(1)), ops.MALFORMED, 19, "3 handles announced, 1 sent")
    items = [ops.write_item(1025, 0, 4, b"ab\0")]
    x.status(ops.write_mult(c, 2, h, items, count=3), ops.MALFORMED, 21,
             "3 items announced, 1 sent")
    items = [ops.write_item(1025, 0, 4, b"ab\0", length=3000)]
    x.status(ops.write_mult(c, 2, h, items), ops.MALFORMED, 21, "item length past the end")
    items = [ops.write_item(1025, 0, 4, b"ab\0")[:7]]
    x.status(ops.write_mult(c, 2, h, items), ops.MALFORMED, 21, "item header cut short")
    x.status(ops.read_attribute(c, h, 1025, 0), ops.ST_DB, 6, "no item was written")
    x.status(ops.read_mult(c, 2, h, [ops.read_item(1014, 0)], count=40), ops.MALFORMED, 22,
             "40 read items announced, 1 sent")
    x.status(ops.edms_request(c, b"abcd", 100, length=900), ops.MALFORMED, 27,
             "message length 900 with 4 bytes")
    s = ops.open_object(c, 1, 15, 0, 0, 3, 0).handle
    ops.write_attribute(c, s, 1600, 0, 3, u32(0))
    ops.write_attribute(c, s, 1601, 0, 3, u32(0))
    x.status(ops.write_stream(c, s, b"abc", 0, length=3000), ops.MALFORMED, 33,
             "stream length 3000 with 3 bytes")
    r = ops.read_data(c, s, 100)
    x.check(r.ok and r.data == b"", 11, "nothing reached the ring", repr(r))
    ops.close_object(c, s)
    ops.delete_object(c, h)
    ops.close_object(c, h)
    x.alive(c, "bad length fields")


@scenario("unterminated")
def unterminated(x):
    c = x.conn()
    f, fid = new_object(x, c, 6, "ocNames" + x.tag, TEMP_FOLDER)
    res = ops.unique_name(c, f, None, raw=b"N" * 60)
    x.check(res.status == ops.MALFORMED or (res.ok and len(res.name) <= 47), 41,
            "name without a terminator: 0x8008 or a name that fits", repr(res))
    x.alive(c, "an unterminated name")
    res = ops.unique_name(c, f, None, raw=b"")
    x.check(res.status != 0 or res.name == "", 41, "request ending at the name's offset",
            repr(res))
    res = ops.get_user_attr(c, b"U" * 64, b"S" * 64)
    x.check(res.status != 0 or res.user_type in (0, 1), 26,
            "64-byte names without terminators: refused or a user type 0 or 1", repr(res))
    x.alive(c, "unterminated user names")
    res = ops.first_user_name(c, b"S" * 64)
    x.check(res.status != 0 or b"\0" in res.name, 30,
            "64-byte server name without terminator: refused or a terminated user name",
            repr(res))
    if res.ok:
        for _ in range(1000):
            if not ops.next_user_name(c, res.context).ok:
                break
    x.alive(c, "an unterminated server name")
    ops.close_object(c, f)


@scenario("foreign")
def foreign(x):
    a = x.conn(word(0x0D0D01))
    b = x.conn(word(0x0D0D02))
    h, oid = new_object(x, a, 6, "ocMine" + x.tag, TEMP_FOLDER)
    d, did = new_object(x, a, 3, "ocMineDoc", oid)
    e = ops.begin_enum(a, h, 1, 3).enum
    reg = ops.register_events(a, [ops.event_spec(1, did, 3)]).words[0]
    own = ops.open_object(b, 2, 4, oid, 0, 1, 0).handle
    calls = [
        (4, lambda: ops.close_object(b, h)),
        (5, lambda: ops.write_attribute(b, h, 1025, 0, 4, b"x\0")),
        (6, lambda: ops.read_attribute(b, h, 1014, 0)),
        (7, lambda: ops.signal_event(b, h, 1, 0)),
        (8, lambda: ops.set_data_context(b, d, 0x20000, 0, 2)),
        (9, lambda: ops.end_data_context(b, d)),
        (10, lambda: ops.write_data(b, d, b"abc")),
        (11, lambda: ops.read_data(b, d, 10)),
        (12, lambda: ops.get_id(b, h)),
        (13, lambda: ops.delete_object(b, d)),
        (14, lambda: ops.set_parent(b, d, TEMP_FOLDER)),
        (15, lambda: ops.get_parent(b, h)),
        (16, lambda: ops.begin_enum(b, h, 1, 3)),
        (17, lambda: ops.end_enum(b, h, e)),
        (18, lambda: ops.read_enum(b, h, e, 100)),
        (17, lambda: ops.end_enum(b, own, e)),
        (18, lambda: ops.read_enum(b, own, e, 100)),
        (19, lambda: ops.unregister_events(b, [reg])),
        (21, lambda: ops.write_mult(b, 2, h, [ops.write_item(1025, 0, 4, b"x\0")])),
        (22, lambda: ops.read_mult(b, 2, h, [ops.read_item(1014, 0)])),
        (23, lambda: ops.delete_data(b, d, 256, 1, 1)),
        (25, lambda: ops.init_copy_data(b, d, 1, 1, d, 1)),
        (28, lambda: ops.get_data_context(b, d)),
        (33, lambda: ops.write_stream(b, d, b"abc")),
        (34, lambda: ops.init_copy_folder(b, h, 0, TEMP_FOLDER)),
        (38, lambda: ops.move_folder(b, h, TEMP_FOLDER, 0)),
        (39, lambda: ops.init_copy_document(b, d, 0, oid, 1)),
        (41, lambda: ops.unique_name(b, h, "x")),
    ]
    for op, call in calls:
        x.status(call(), ops.BAD_HANDLE, op, "another session's handle")
    res = ops.copy_folder_state(b)
    x.check(res.ok and res.state == 0, 35, "no job was started by the refused 34", repr(res))
    # 36 need not check its handle at the start; then the job itself fails
    res = ops.init_delete_folder(b, h)
    if res.status == 0:
        res = ops.poll(ops.delete_folder_state, b)
        x.check(res.ok and res.state not in (0, 1, 2, 3), 37,
                "delete-folder job on another session's handle fails", repr(res))
    else:
        x.status(res, ops.BAD_HANDLE, 36, "another session's handle")
    x.equal(ops.get_id(a, h).id, oid, 12, "the owner's handle still works")
    x.equal(ops.read_enum(a, h, e, 100).status, 0, 18, "the owner's enumeration still works")
    x.status(ops.unregister_events(a, [reg]), 0, 19, "the owner's registration still works")
    b.close()
    x.alive(a, "foreign handles")
    ops.end_enum(a, h, e)
    ops.delete_object(a, d)
    ops.close_object(a, d)
    ops.delete_object(a, h)
    ops.close_object(a, h)


@scenario("words")
def words(x, total=10000):
    conns = [x.conn() for _ in range(4)]
    failures = []

    def run(k, c):
        try:
            for i in range(k, total, len(conns)):
                r = c.request(12, u32(0x7FFF0000 | i), word=word(0x100000 + i))
                if r.status != ops.BAD_HANDLE or len(r) != 16:
                    failures.append("word %d: 0x%x" % (i, r.status))
        except wire.ProtocolError as err:
            failures.append(str(err))

    threads = [threading.Thread(target=run, args=(k, c)) for k, c in enumerate(conns)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    x.check(not failures, "bad", "%d distinct client words all answered" % total,
            "; ".join(failures[:3]))
    for c in conns:
        x.alive(c, "%d client words" % total)
    fresh = x.conn(word(0x0E0E0E))
    h, oid = new_object(x, fresh, 3, "ocAfterWords", TEMP_FOLDER)
    x.status(ops.close_object(fresh, h), 0, 4, "new workstation after the flood")


@scenario("extflood")
def extflood(x, total=2000):
    conns = [x.conn(word(0x0F0F00 + k)) for k in range(4)]
    failures = []

    def run(c, n):
        try:
            for i in range(n):
                res = ops.extended_func(c, 1 | (i & 0xFE), i, b"flood")
                if res.status != ops.MALFORMED:
                    failures.append("0x%x" % res.status)
        except wire.ProtocolError as err:
            failures.append(str(err))

    threads = [threading.Thread(target=run, args=(c, total // len(conns))) for c in conns]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    x.check(not failures, 20, "%d extended functions all answer 0x8008" % total,
            "; ".join(failures[:3]))
    for c in conns:
        x.alive(c, "a flood of extended functions")


@scenario("midrequest")
def midrequest(x):
    w = word(0x1A1A01)
    a = x.conn(w)
    h, oid = new_object(x, a, 3, "ocHeld" + x.tag, TEMP_FOLDER, access=3, deny=3)
    # half a frame, then the connection ends
    pkt = wire.build_packet(6, struct.pack("<IIIH", h, 1014, 0, 256), a.next_seq(), w)
    a.send_raw(wire.frame(pkt)[:14])
    a.sock.shutdown(socket.SHUT_RDWR)
    a.close()
    b = x.conn(word(0x1A1A02))
    freed = False
    for _ in range(100):
        res = ops.open_object(b, 2, 4, oid, 0, 3, 0)
        if res.ok:
            freed = True
            ops.close_object(b, res.handle)
            break
        if res.status != ops.ST_BUSY:
            break
        time.sleep(0.05)
    x.check(freed, 3, "a session dropped mid-frame releases its open objects")
    # a whole request, then the connection ends before the reply is read
    c = x.conn(w)
    h2 = ops.open_object(c, 2, 4, oid, 0, 3, 3).handle
    for _ in range(20):
        c.send_request(5, struct.pack("<BBIIIH", 1, 4, h2, 1025, 0, 4) + b"abc\0")
    c.close()
    x.alive(b, "clients that disconnect mid-request")
    x.alive(x.conn(w), "a reconnect of the same workstation")
    d = x.conn(word(0x1A1A03))
    h = None
    for _ in range(100):
        res = ops.open_object(d, 2, 4, oid, 0, 15, 0)
        if res.ok:
            h = res.handle
            break
        time.sleep(0.05)
    x.check(h is not None, 3, "object free again after the drop")
    if h:
        ops.delete_object(d, h)
        ops.close_object(d, h)


@scenario("badtag")
def badtag(x):
    a = x.conn()
    b = x.conn()
    a.send_raw(b"KVLX" + u16(16) + wire.build_packet(29, b"", 1, a.word))
    x.check(a.is_dropped(10.0), "bad", "a frame with another tag closes that connection")
    x.alive(b, "another connection's bad tag")
    c = x.conn()
    c.send_raw(b"KVLN" + u16(0xFFFF) + b"\0" * 32)
    try:
        c.sock.shutdown(socket.SHUT_WR)
    except OSError as e:
        # the server may have dropped it on the header already
        if e.errno != errno.ENOTCONN:
            raise
    x.check(c.is_dropped(10.0), "bad", "a frame announcing 65535 bytes that never come")
    x.alive(b, "a connection with an oversize frame header")


# Scenarios above send faulty input on purpose.
BAD = ("short", "lengths", "unterminated", "foreign", "words", "extflood", "midrequest", "badtag")
