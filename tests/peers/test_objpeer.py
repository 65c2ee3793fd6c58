#!/usr/bin/python3
"""Self-tests of objpeer.py: a small object-protocol client written here
sends requests byte by byte and checks the responder's answers."""

import os
import queue
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "objpeer.py")
PYTHON = sys.executable or "/usr/bin/python3"

HDR = struct.Struct("<HHBBHH4sH")
MAGIC = 0x4350


class Client:
    """One connection: builds the header, sends one frame, reads one frame."""

    seq = 100

    def __init__(self, port, word=b"\x7f\0\0\x01"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.word = word

    def close(self):
        self.sock.close()

    def _recv(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise EOFError("closed after %d of %d bytes" % (len(buf), n))
            buf += chunk
        return buf

    def send_raw(self, payload):
        self.sock.sendall(b"KVLN" + struct.pack("<H", len(payload)) + payload)

    def read_frame(self):
        header = self._recv(6)
        if header[:4] != b"KVLN":
            raise ValueError("tag %r" % header[:4])
        return self._recv(struct.unpack("<H", header[4:])[0])

    def request(self, opcode, body=b""):
        """Returns (status, flags, whole reply); checks magic and sequence."""
        Client.seq = (Client.seq + 1) & 0xFFFF
        seq = Client.seq
        packet = HDR.pack(16 + len(body), MAGIC, 0, 0, 0, seq, self.word, opcode) + body
        self.send_raw(packet)
        reply = self.read_frame()
        length, magic, _, flags, _, rseq, _, st = HDR.unpack_from(reply)
        assert magic == MAGIC and rseq == seq and length == len(reply), (magic, rseq, length)
        return st, flags, reply

    # Operations used by the tests.
    def open(self, mode, cls, oid=0, access=3, deny=0, param=0):
        st, _, r = self.request(3, struct.pack("<BBIIBB", mode, cls, oid, param, access, deny))
        return st, (struct.unpack_from("<I", r, 16)[0] if st == 0 else 0)

    def close_obj(self, h):
        return self.request(4, struct.pack("<I", h))[0]

    def write_attr(self, h, attr, vtype, value, index=0, op=1):
        body = struct.pack("<BBIIIH", op, vtype, h, attr, index, len(value)) + value
        return self.request(5, body)[0]

    def read_attr(self, h, attr, index=0, size=256):
        st, flags, r = self.request(6, struct.pack("<IIIH", h, attr, index, size))
        if st:
            return st, None, None
        rid, ridx, n, vtype = struct.unpack_from("<IIHB", r, 16)
        assert (rid, ridx) == (attr, index) and len(r) == 27 + n
        return st, vtype, r[27:]

    def get_id(self, h):
        st, _, r = self.request(12, struct.pack("<I", h))
        return st, (struct.unpack_from("<I", r, 16)[0] if st == 0 else 0)

    def event(self, fn, count, items=b""):
        st, flags, r = self.request(19, struct.pack("<HH", fn, count) + items)
        if st:
            return st, flags, []
        (n,) = struct.unpack_from("<H", r, 16)
        assert len(r) == 18 + 4 * n
        return st, flags, list(struct.unpack_from("<%dI" % n, r, 18))


class Proc:
    def __init__(self, *args):
        self.p = subprocess.Popen([PYTHON, PEER] + list(args), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        first = self.lines.get(timeout=10)
        assert first and first.startswith("PORT "), (first, self.p.stderr.read())
        self.port = int(first.split()[1])

    def _pump(self):
        for line in self.p.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def control(self, text):
        self.p.stdin.write(text + "\n")
        self.p.stdin.flush()
        answer = self.lines.get(timeout=10)
        assert answer is not None
        return answer

    def close(self):
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            self.p.wait(10)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.p.stdout.close()
        self.p.stderr.close()


class PeerCase(unittest.TestCase):
    args = ()

    def setUp(self):
        self.peer = Proc(*self.args)
        self.addCleanup(self.peer.close)

    def client(self, word=b"\x7f\0\0\x01"):
        c = Client(self.peer.port, word)
        self.addCleanup(c.close)
        return c

    def new_document(self, c, name=None, parent=None):
        st, h = c.open(1, 3, access=0xFF)
        self.assertEqual(st, 0)
        if name is not None:
            self.assertEqual(c.write_attr(h, 1014, 4, name + b"\0"), 0)
        if parent is not None:
            self.assertEqual(c.request(14, struct.pack("<II", h, parent))[0], 0)
        return h


class Attributes(PeerCase):
    def test_open_write_read_close(self):
        c = self.client()
        st, h = c.open(1, 3, access=3)
        self.assertEqual(st, 0)
        self.assertNotEqual(h, 0)
        st, oid = c.get_id(h)
        self.assertEqual((st, oid), (0, 0x03000100))  # first serial is 256
        self.assertEqual(c.write_attr(h, 1014, 4, b"abc\0"), 0)
        self.assertEqual(c.read_attr(h, 1014), (0, 4, b"abc\0"))
        self.assertEqual(c.write_attr(h, 1000, 3, struct.pack("<I", 7)), 0)
        self.assertEqual(c.read_attr(h, 1000), (0, 3, struct.pack("<I", 7)))
        # A string longer than the buffer comes back cut; its length is what was sent.
        self.assertEqual(c.read_attr(h, 1014, size=2), (0, 4, b"ab"))
        self.assertEqual(c.read_attr(h, 1001)[0], 19)  # missing
        self.assertEqual(c.write_attr(h, 1000, 0, b"", op=3), 0)
        self.assertEqual(c.read_attr(h, 1000)[0], 19)
        self.assertEqual(c.close_obj(h), 0)
        self.assertEqual(c.close_obj(h), 0x8007)
        self.assertEqual(self.peer.control("get 0x03000100 1014 0"), "OK 4 4 61626300")

    def test_rights_of_the_open_are_checked(self):
        c = self.client()
        st, h = c.open(2, 4, oid=0x06000001, access=1)
        self.assertEqual(st, 0)
        self.assertEqual(c.read_attr(h, 1014), (0, 4, b"In Box\0"))
        self.assertEqual(c.write_attr(h, 1014, 4, b"x\0"), 23)
        self.assertEqual(c.request(13, struct.pack("<I", h))[0], 23)

    def test_handles_belong_to_their_connection(self):
        a, b = self.client(), self.client()
        _, h = a.open(1, 3)
        self.assertEqual(b.read_attr(h, 1014)[0], 0x8007)
        self.assertEqual(b.close_obj(h), 0x8007)
        self.assertEqual(a.close_obj(h), 0)

    def test_value_longer_than_the_request_is_refused(self):
        c = self.client()
        _, h = c.open(1, 3)
        body = struct.pack("<BBIIIH", 1, 4, h, 1014, 0, 10) + b"abc"
        self.assertEqual(c.request(5, body)[0], 0x8008)


OTHER_WORD = b"\x0a\0\0\x02"


class OpenConflict(PeerCase):
    """The server's rule: opens of one client word never conflict, whatever
    connection they come by; 21 answers only an open from another word."""

    def test_deny_bits_refuse_another_client_word_with_21(self):
        a, b = self.client(), self.client(OTHER_WORD)
        st, ha = a.open(2, 9, oid=0x09000000, access=1, deny=255)
        self.assertEqual(st, 0)
        self.assertEqual(b.open(2, 9, oid=0x09000000, access=1)[0], 21)
        # The same connection may open it again.
        st, ha2 = a.open(2, 9, oid=0x09000000, access=1)
        self.assertEqual(st, 0)
        a.close_obj(ha2)
        a.close_obj(ha)
        self.assertEqual(b.open(2, 9, oid=0x09000000, access=1)[0], 0)

    def test_two_connections_of_one_client_word_never_conflict(self):
        a, b = self.client(), self.client()
        self.assertEqual(a.open(2, 9, oid=0x09000000, access=1, deny=255)[0], 0)
        self.assertEqual(b.open(2, 9, oid=0x09000000, access=1, deny=255)[0], 0)
        self.assertEqual(self.client(OTHER_WORD).open(2, 9, oid=0x09000000, access=1)[0], 21)

    def test_access_meeting_held_deny_and_deny_meeting_held_access(self):
        a, b = self.client(), self.client(OTHER_WORD)
        _, h = a.open(1, 3, access=2, deny=0)
        st, oid = a.get_id(h)
        self.assertEqual(b.open(2, 4, oid=oid, access=1, deny=2)[0], 21)
        self.assertEqual(b.open(2, 4, oid=oid, access=1, deny=1)[0], 0)

    def test_dropped_connection_releases_its_opens(self):
        a, b = self.client(), self.client(OTHER_WORD)
        a.open(2, 9, oid=0x09000001, access=1, deny=255)
        a.close()
        for _ in range(100):
            if self.peer.control("handles") == "OK 0":
                break
            time.sleep(0.05)
        self.assertEqual(b.open(2, 9, oid=0x09000001, access=1)[0], 0)


class SessionScope(PeerCase):
    args = ("--conflict", "session")

    def test_two_connections_of_one_client_word_conflict(self):
        a, b = self.client(), self.client()
        self.assertEqual(a.open(2, 9, oid=0x09000000, access=1, deny=255)[0], 0)
        self.assertEqual(b.open(2, 9, oid=0x09000000, access=1)[0], 21)


class Events(PeerCase):
    def test_pending_bit_and_fetch(self):
        watcher, writer = self.client(), self.client()
        _, h = writer.open(1, 3, access=3)
        _, oid = writer.get_id(h)
        st, flags, regs = watcher.event(1, 1, struct.pack("<HII", 1, oid, 0))
        self.assertEqual((st, flags), (0, 0))
        self.assertEqual(len(regs), 1)
        self.assertNotEqual(regs[0], 0)
        writer.write_attr(h, 1014, 4, b"n\0")
        self.assertEqual(writer.close_obj(h), 0)  # the change is signalled at close
        # Any reply to the watcher now carries the bit, a status-only one too.
        st, flags, _ = watcher.request(43)
        self.assertEqual((st, flags & 1), (0x8001, 1))
        st, flags, fired = watcher.event(3, 10)
        self.assertEqual((st, fired, flags & 1), (0, regs, 0))
        self.assertEqual(watcher.event(3, 10)[2], [])

    def test_children_registration_and_server_object(self):
        c = self.client()
        keys = struct.pack("<HII", 2, 0x06000001, 3) + struct.pack("<HII", 1, 0x02000000, 0)
        st, _, (children_reg, server_reg) = c.event(1, 2, keys)
        self.assertEqual(st, 0)
        self.new_document(c, b"doc", parent=0x06000001)
        self.assertEqual(c.event(3, 10)[2], [children_reg])
        _, h = c.open(2, 2, oid=0x02000000, access=3)
        self.assertEqual(c.write_attr(h, 6008, 2, b"\0\0"), 0)
        st, flags, _ = c.request(12, struct.pack("<I", h))
        self.assertEqual((st, flags & 1), (0x8008, 1))  # not offered, handle stays open
        self.assertEqual(c.event(3, 10)[2], [server_reg])
        self.assertEqual(c.close_obj(h), 0)

    def test_query_without_registrations_and_unregister(self):
        c = self.client()
        self.assertEqual(c.event(3, 10)[0], 0x8012)
        _, _, (reg,) = c.event(1, 1, struct.pack("<HII", 1, 0x06000000, 0))
        self.assertEqual(c.event(2, 1, struct.pack("<I", reg))[0], 0)
        self.assertEqual(c.event(2, 1, struct.pack("<I", reg))[0], 0x8007)
        self.assertEqual(self.peer.control("regs"), "OK 0")

    def test_control_line_signal_fires(self):
        c = self.client()
        _, _, (reg,) = c.event(1, 1, struct.pack("<HII", 1, 0x06000002, 0))
        self.assertEqual(self.peer.control("signal 0x06000002 2"), "OK signal")
        self.assertEqual(c.event(3, 10)[2], [reg])


class DataContexts(PeerCase):
    def test_plain_file_round_trip_sets_the_end_flag_on_the_last_block(self):
        c = self.client()
        h = self.new_document(c)
        data = bytes(range(256)) * 20  # 5120 bytes
        self.assertEqual(c.request(8, struct.pack("<IIII", h, 1, 1, 4))[0], 0)
        for off in range(0, len(data), 4074):
            chunk = data[off:off + 4074]
            self.assertEqual(c.request(10, struct.pack("<IH", h, len(chunk)) + chunk)[0], 0)
        self.assertEqual(c.request(9, struct.pack("<I", h))[0], 0)
        self.assertEqual(c.read_attr(h, 1017), (0, 3, struct.pack("<I", 1)))
        self.assertEqual(c.read_attr(h, 1013, 1), (0, 3, struct.pack("<I", 5120)))
        self.assertEqual(c.request(8, struct.pack("<IIII", h, 1, 1, 1))[0], 0)
        got, ends = b"", []
        while not ends or not ends[-1]:
            st, _, r = c.request(11, struct.pack("<IH", h, 4074))
            self.assertEqual(st, 0)
            end, n = struct.unpack_from("<HH", r, 16)
            self.assertEqual(len(r), 20 + n)
            got += r[20:]
            ends.append(end)
        self.assertEqual(got, data)
        self.assertEqual(ends, [0, 1])

    def test_page_image_needs_a_page_record_and_ends_with_an_empty_block(self):
        c = self.client()
        h = self.new_document(c)
        self.assertEqual(c.request(8, struct.pack("<IIII", h, 8, 1, 4))[0], 2)
        record = struct.pack("<6I", 2, 2, 1728, 2200, 1, 1)
        self.assertEqual(c.write_attr(h, 1012, 5, record, index=1), 0)
        self.assertEqual(c.request(8, struct.pack("<IIII", h, 8, 1, 4))[0], 0)
        self.assertEqual(c.request(10, struct.pack("<IH", h, 3) + b"abc")[0], 0)
        self.assertEqual(c.request(9, struct.pack("<I", h))[0], 0)
        self.assertEqual(c.read_attr(h, 1030, 1), (0, 3, struct.pack("<I", 8)))
        self.assertEqual(c.request(8, struct.pack("<IIII", h, 8, 1, 1))[0], 0)
        st, _, r = c.request(28, struct.pack("<I", h))
        self.assertEqual((st, len(r)), (0, 46))
        self.assertEqual(struct.unpack_from("<7I", r, 18), (259, 1728, 2200, 2, 200000, 200000, 2))
        blocks = []
        for _ in range(2):
            _, _, r = c.request(11, struct.pack("<IH", h, 100))
            blocks.append((struct.unpack_from("<H", r, 16)[0], r[20:]))
        self.assertEqual(blocks, [(0, b"abc"), (1, b"")])
        # No annotation item on the page: 37.
        self.assertEqual(c.request(8, struct.pack("<IIII", h, 256, 1, 1))[0], 37)

    def commit_raw(self, c, h, dtype, data, page=1):
        self.assertEqual(c.request(8, struct.pack("<IIII", h, dtype, page, 4))[0], 0)
        for off in range(0, len(data), 4000):
            chunk = data[off:off + 4000]
            self.assertEqual(c.request(10, struct.pack("<IH", h, len(chunk)) + chunk)[0], 0)
        self.assertEqual(c.request(9, struct.pack("<I", h))[0], 0)

    def test_committed_raw_page_gets_its_page_record(self):
        import io
        from PIL import Image
        cases = []
        for fmt, dtype, mode, dpi, kind, bits in (
                ("BMP", 0x20000, "1", (200, 200), 1, 1),
                ("BMP", 0x20000, "RGB", (300, 300), 4, 24),
                ("JPEG", 0x10000, "L", (204, 196), 2, 8),
                ("JPEG", 0x10000, "RGB", (72, 72), 4, 24),
                ("PCX", 0x80000, "1", (100, 100), 1, 1)):  # PIL writes PCX at 100 dpi
            buf = io.BytesIO()
            Image.new(mode, (37, 23)).save(buf, fmt, dpi=dpi)
            cases.append((fmt, dtype, buf.getvalue(), dpi, kind, bits))
        codes = {72: 0x80000048, 100: 1, 196: 1024, 200: 2, 204: 128, 300: 8}
        c = self.client()
        for fmt, dtype, data, dpi, kind, bits in cases:
            with self.subTest(fmt=fmt, kind=kind):
                h = self.new_document(c)
                self.commit_raw(c, h, dtype, data)
                st, vtype, rec = c.read_attr(h, 1012, 1)
                self.assertEqual((st, vtype, len(rec)), (0, 5, 24))
                self.assertEqual(struct.unpack("<6I", rec),
                                 (codes[dpi[0]], codes[dpi[1]], 37, 23, kind, bits))
        # A raw page whose image cannot be read has no record.
        h = self.new_document(c)
        self.commit_raw(c, h, 0x20000, b"not an image")
        self.assertEqual(c.read_attr(h, 1012, 1)[0], 19)

    def test_empty_file_gives_one_empty_block_with_the_end_flag(self):
        c = self.client()
        h = self.new_document(c)
        c.request(8, struct.pack("<IIII", h, 1, 1, 4))
        c.request(9, struct.pack("<I", h))
        c.request(8, struct.pack("<IIII", h, 1, 1, 1))
        _, _, r = c.request(11, struct.pack("<IH", h, 100))
        self.assertEqual(struct.unpack_from("<HH", r, 16), (1, 0))


class MultiAttributes(PeerCase):
    def test_read_by_id_and_close_in_one_request(self):
        c = self.client()
        items = struct.pack("<BBHII", 1, 4, 48, 1014, 0) + struct.pack("<BBHII", 0, 3, 4, 4000, 0)
        items += struct.pack("<BBHII", 0, 3, 4, 9999, 0)
        body = struct.pack("<HIBBH", 0x11, 0x06000004, 1, 0, 3) + items
        st, _, r = c.request(22, body)
        self.assertEqual(st, 0)
        handle, count = struct.unpack_from("<IH", r, 16)
        self.assertEqual((handle, count), (0, 3))
        off = 22
        got = []
        for _ in range(count):
            flags, vtype, n, attr, index = struct.unpack_from("<BBHII", r, off)
            got.append((flags, vtype, attr, r[off + 12:off + 12 + n]))
            off += 12 + n
        self.assertEqual(got, [(2, 4, 1014, b"Trash\0"), (2, 3, 4000, struct.pack("<I", 7)),
                               (0, 0, 9999, b"")])
        self.assertEqual(self.peer.control("handles"), "OK 0")

    def test_write_keeps_the_handle_and_closes_on_bit_0x10(self):
        c = self.client()
        h = self.new_document(c)
        _, oid = c.get_id(h)
        c.close_obj(h)
        item = struct.pack("<BBHII", 1, 3, 4, 1000, 0) + struct.pack("<I", 5)
        st, _, r = c.request(21, struct.pack("<HIBBH", 0x01, oid, 3, 0, 1) + item)
        self.assertEqual((st, len(r)), (0, 20))
        h = struct.unpack_from("<I", r, 16)[0]
        item = struct.pack("<BBHII", 1, 4, 2, 1014, 0) + b"z\0"
        st, _, r = c.request(21, struct.pack("<HIBBH", 0x12, h, 0, 0, 1) + item)
        self.assertEqual((st, len(r)), (0, 16))
        self.assertEqual(c.close_obj(h), 0x8007)
        self.assertEqual(self.peer.control("get %d 1014 0" % oid), "OK 4 2 7a00")


class Naming(PeerCase):
    def test_unique_child_name(self):
        c = self.client()
        for name in (b"Report", b"Report (1)"):
            self.new_document(c, name, parent=0x06000001)
        _, folder = c.open(2, 6, oid=0x06000001, access=1)
        buf = b"Report".ljust(48, b"\0")
        st, _, r = c.request(41, struct.pack("<IHHHH", folder, 0, 1, 48, 1) + buf)
        self.assertEqual(st, 0)
        self.assertEqual(r[16:], b"\0\0Report (2)\0")
        # Rename flag clear: a taken name is refused with 36.
        st, _, _ = c.request(41, struct.pack("<IHHHH", folder, 1, 1, 48, 0) + buf)
        self.assertEqual(st, 36)
        # A long name is shortened to leave room for the suffix within 48 bytes.
        long_name = b"L" * 47
        self.new_document(c, long_name, parent=0x06000001)
        st, _, r = c.request(41, struct.pack("<IHHHH", folder, 0, 1, 48, 1) + long_name + b"\0")
        self.assertEqual(st, 0)
        self.assertEqual(r[18:], b"L" * 43 + b" (1)\0")


class ServerJobs(PeerCase):
    args = ("--job-polls", "1")

    def test_copy_document_and_poll(self):
        c = self.client()
        h = self.new_document(c, b"Memo", parent=0x06000002)
        st, _, _ = c.request(39, struct.pack("<IIII", h, 0x05000000, 0x06000002, 3))
        self.assertEqual(st, 0)
        self.assertEqual(c.request(39, struct.pack("<IIII", h, 0, 0x06000002, 3))[0], 0x8016)
        states = []
        while True:
            st, _, r = c.request(40)
            new, state = struct.unpack_from("<IH", r, 16)
            states.append(state)
            if state not in (1, 2):
                break
        self.assertEqual(states, [2, 3])
        self.assertEqual(new >> 24, 3)
        self.assertEqual(self.peer.control("get %d 1014 0" % new), "OK 4 9 4d656d6f2028312900")
        self.assertEqual(struct.unpack_from("<IH", c.request(40)[2], 16), (0, 0))


class ServerAndNetwork(PeerCase):
    args = ("--server", "OTHER=127.0.0.2:40739")

    def test_server_list(self):
        c = self.client()
        st, _, r = c.request(24, struct.pack("<H", 0))
        self.assertEqual((st, len(r)), (0, 82))
        self.assertEqual(r[16:64].rstrip(b"\0"), b"ORVPEER")
        self.assertEqual(struct.unpack_from("<HH", r, 64), (16, 2))
        self.assertEqual(struct.unpack_from(">H", r, 68)[0], self.peer.port)
        self.assertEqual(r[70:74], b"\x7f\0\0\x01")
        st, _, r = c.request(24, struct.pack("<H", 1))
        self.assertEqual(r[16:21], b"OTHER")
        self.assertEqual(r[68:74], b"\x9f\x23\x7f\0\0\x02")
        self.assertEqual(c.request(24, struct.pack("<H", 2))[0], 0x8013)

    def test_server_object_attributes(self):
        c = self.client()
        _, h = c.open(2, 4, oid=0x02000000, access=1)
        st, vtype, value = c.read_attr(h, 1031, size=16)
        self.assertEqual((st, vtype, len(value)), (0, 5, 16))
        self.assertEqual(c.read_attr(h, 1031, size=8)[0], 0x800E)
        self.assertEqual(c.read_attr(h, 1031, index=1, size=16)[0], 0x8008)
        self.assertEqual(c.read_attr(h, 6011), (0, 2, b"\x01\0"))
        self.assertEqual(c.read_attr(h, 6099)[0], 0x8014)
        self.assertEqual(c.open(2, 2, oid=0x02000000, access=0)[0], 0x8008)

    def test_login_records(self):
        a, b = self.client(), self.client(b"\x7f\0\0\x02")
        for c in (a, b):
            st, h = c.open(1, 1, access=3)
            self.assertEqual(st, 0)
            self.assertEqual(c.write_attr(h, 100, 3, struct.pack("<I", 2)), 0)
            self.assertEqual(c.write_attr(h, 6004, 3, struct.pack("<I", 2), index=5), 0)
        record = self.peer.control("get 0x02000000 6004 5").split()
        self.assertEqual(record[:3], ["OK", "5", "22"])
        self.assertEqual(record[3][:12], "7f0000010200")  # first address, count 2

    def test_unsupported_and_malformed(self):
        c = self.client()
        self.assertEqual(c.request(29, b"\0" * 16)[0], 0x8001)
        self.assertEqual(c.request(43)[0], 0x8001)
        self.assertEqual(c.request(3, b"\0" * 4)[0], 0x8008)
        self.assertEqual(c.request(20, b"\0" * 6)[0], 0x8008)
        # A request under 16 bytes gets no reply; the connection stays usable.
        c.send_raw(b"\0" * 10)
        st, _, r = c.request(42, struct.pack("<H", 2048))
        self.assertEqual((st, struct.unpack_from("<H", r, 16)[0]), (0, 2048))
        self.assertEqual(self.peer.control("maxpayload"), "OK 2048")
        self.assertEqual(self.peer.control("violations").split()[:2], ["OK", "1"])


class Faults(PeerCase):
    def raw_reply(self, c, opcode=42, body=struct.pack("<H", 4096)):
        Client.seq += 1
        c.send_raw(HDR.pack(16 + len(body), MAGIC, 0, 0, 0, Client.seq, b"\0" * 4, opcode) + body)
        return Client.seq, c.read_frame()

    def test_delay(self):
        c = self.client()
        self.assertEqual(self.peer.control("delay 300 op=42"), "OK delay")
        c.request(12, struct.pack("<I", 1))  # another opcode: not delayed
        start = time.monotonic()
        c.request(42, struct.pack("<H", 4096))
        self.assertGreaterEqual(time.monotonic() - start, 0.3)

    def test_reply_faults(self):
        c = self.client()
        self.peer.control("wrongseq")
        seq, r = self.raw_reply(c)
        self.assertEqual(struct.unpack_from("<H", r, 8)[0], (seq + 1) & 0xFFFF)
        self.peer.control("magic 0x1234")
        _, r = self.raw_reply(c)
        self.assertEqual(struct.unpack_from("<H", r, 2)[0], 0x1234)
        self.peer.control("short 9")
        _, r = self.raw_reply(c)
        self.assertEqual(len(r), 9)
        self.peer.control("overlong 10")
        _, r = self.raw_reply(c)
        self.assertEqual((len(r), struct.unpack_from("<H", r)[0]), (28, 28))
        self.peer.control("stale")
        seq, first = self.raw_reply(c)
        self.assertEqual(struct.unpack_from("<H", first, 8)[0], seq - 1)
        self.assertEqual(struct.unpack_from("<H", c.read_frame(), 8)[0], seq)

    def test_close_mid_reply_and_no_reply(self):
        c = self.client()
        self.peer.control("noreply op=42")
        Client.seq += 1
        c.send_raw(HDR.pack(18, MAGIC, 0, 0, 0, Client.seq, b"\0" * 4, 42) + b"\0\x10")
        self.assertEqual(c.request(12, struct.pack("<I", 1))[0], 0x8007)
        self.peer.control("closemid")
        c.send_raw(HDR.pack(18, MAGIC, 0, 0, 0, 1, b"\0" * 4, 42) + b"\0\x10")
        header = c._recv(6)
        self.assertEqual(header, b"KVLN\x12\x00")
        self.assertEqual(len(c._recv(9)), 9)
        self.assertRaises(EOFError, c._recv, 1)

    def test_pending_override(self):
        c = self.client()
        self.peer.control("pending on")
        self.assertEqual(c.request(43)[1], 1)
        self.peer.control("pending auto")
        self.assertEqual(c.request(43)[1], 0)


class TreeAndEnumerations(PeerCase):
    def read_all(self, c, h, e, size):
        entries, batches = b"", []
        while True:
            st, _, r = c.request(18, struct.pack("<IIH", h, e, size))
            self.assertEqual(st, 0)
            flags, word, count, esize = struct.unpack_from("<4H", r, 16)
            self.assertEqual(len(r), 24 + count * esize)
            entries += r[24:]
            batches.append(count)
            if flags & 1:
                return entries, esize, batches

    def test_children_of_a_class_in_small_batches(self):
        c = self.client()
        _, user = c.open(2, 5, oid=0x05000000, access=1)
        st, _, r = c.request(16, struct.pack("<IBBHII", user, 1, 6, 0, 0, 0))
        self.assertEqual(st, 0)
        e = struct.unpack_from("<I", r, 16)[0]
        entries, esize, batches = self.read_all(c, user, e, 8)
        self.assertEqual(esize, 4)
        self.assertEqual(sorted(struct.unpack("<6I", entries)), list(range(0x06000000, 0x06000006)))
        self.assertEqual(batches, [2, 2, 2, 0])
        self.assertEqual(c.request(17, struct.pack("<II", user, e))[0], 0)
        # Documents can not be children of a user: 26.
        self.assertEqual(c.request(16, struct.pack("<IBBHII", user, 1, 3, 0, 0, 0))[0], 26)

    def test_attribute_search_and_server_object_keys(self):
        c = self.client()
        _, folder = c.open(2, 6, oid=0x06000000, access=3)
        for member in (0x08000101, 0x08000102):
            c.write_attr(folder, 3500, 3, struct.pack("<I", 0), index=member)
        _, _, r = c.request(16, struct.pack("<IBBHII", folder, 2, 0, 8, 3500, 0))
        e = struct.unpack_from("<I", r, 16)[0]
        entries, esize, _ = self.read_all(c, folder, e, 240)
        self.assertEqual(esize, 12)
        self.assertEqual([struct.unpack_from("<III", entries, i)[1:] for i in (0, 12)],
                         [(3500, 0x08000101), (3500, 0x08000102)])
        _, server = c.open(2, 2, oid=0x02000000, access=3)
        c.write_attr(server, 6005, 3, struct.pack("<I", 1), index=0x0E000100)
        _, _, r = c.request(16, struct.pack("<IBBHII", server, 2, 0, 4, 6005, 0))
        e = struct.unpack_from("<I", r, 16)[0]
        entries, _, _ = self.read_all(c, server, e, 240)
        self.assertEqual(struct.unpack("<III", entries), (0x02000000, 6005, 0x0E000100))

    def test_links_moves_and_deletes(self):
        c = self.client()
        _, user = c.open(2, 5, oid=0x05000000, access=0xFF)
        self.assertEqual(c.request(14, struct.pack("<II", user, 0x06000001))[0], 25)
        h = self.new_document(c, b"a", parent=0x06000002)
        st, _, r = c.request(15, struct.pack("<I", h))
        self.assertEqual(struct.unpack_from("<I", r, 16)[0], 0x06000002)
        _, scan = c.open(2, 6, oid=0x06000002, access=0xFF)
        self.assertEqual(c.request(13, struct.pack("<I", scan))[0], 28)  # has a child
        _, oid = c.get_id(h)
        self.assertEqual(c.request(13, struct.pack("<I", h))[0], 0)
        self.assertEqual(self.peer.control("exists %d" % oid), "OK 0")
        self.assertEqual(self.peer.control("children 0x06000002"), "OK 0 ")

    def test_delete_folder_job(self):
        c = self.client()
        _, folder = c.open(1, 6, access=0xFF)
        c.write_attr(folder, 1014, 4, b"Old\0")
        c.request(14, struct.pack("<II", folder, 0x05000000))
        _, fid = c.get_id(folder)
        h = self.new_document(c, b"inside", parent=fid)
        self.assertEqual(c.request(36, struct.pack("<I", folder))[0], 0)
        self.assertEqual(struct.unpack_from("<H", c.request(37)[2], 16)[0], 4)  # doc held open
        c.close_obj(h)
        self.assertEqual(c.request(36, struct.pack("<I", folder))[0], 0)
        self.assertEqual(struct.unpack_from("<H", c.request(37)[2], 16)[0], 3)
        self.assertEqual(self.peer.control("exists %d" % fid), "OK 0")


class StreamJobs(PeerCase):
    def test_planes_to_pixels_between_producer_and_device(self):
        producer, device = self.client(), self.client()
        st, p = producer.open(1, 15, access=3)
        self.assertEqual(st, 0)
        producer.write_attr(p, 1000, 3, struct.pack("<I", 1))
        producer.write_attr(p, 1600, 3, struct.pack("<I", 4))
        producer.write_attr(p, 1012, 5, struct.pack("<6I", 0, 0, 2, 1, 4, 24))
        data = b"RrGgBb"
        st, _, r = producer.request(33, struct.pack("<IHI", p, 6, 1) + data)
        self.assertEqual((st, struct.unpack_from("<H", r, 16)[0]), (0, 6))
        self.assertEqual(device.open(3, 15, access=3, param=4)[0], 0x8017)  # not ready
        self.assertEqual(producer.request(7, struct.pack("<III", p, 6500, 0))[0], 0)
        self.assertEqual(device.open(3, 15, access=3, param=4)[0], 0x8017)  # type 1 only
        st, d = device.open(3, 15, access=3, param=5)
        self.assertEqual(st, 0)
        device.write_attr(d, 1601, 3, struct.pack("<I", 5))
        st, _, r = device.request(11, struct.pack("<IH", d, 100))
        self.assertEqual(st, 0)
        self.assertEqual((struct.unpack_from("<HH", r, 16), r[20:]), ((1, 6), b"RGBrgb"))

    def test_ring_takes_at_most_0x8000_bytes(self):
        c = self.client()
        _, h = c.open(1, 15, access=3)
        taken = 0
        for _ in range(10):
            st, _, r = c.request(33, struct.pack("<IHI", h, 4000, 0) + b"x" * 4000)
            taken += struct.unpack_from("<H", r, 16)[0]
        self.assertEqual(taken, 0x8000)


class MoreOperations(PeerCase):
    args = ("--server-mode", "2", "--user", "alice:1", "--user", "bob:0")

    def write_page(self, c, h, data, page=1):
        c.request(8, struct.pack("<IIII", h, 1, page, 4))
        c.request(10, struct.pack("<IH", h, len(data)) + data)
        self.assertEqual(c.request(9, struct.pack("<I", h))[0], 0)

    def test_copy_data_and_delete_data(self):
        c = self.client()
        src, dst = self.new_document(c), self.new_document(c)
        for n, text in enumerate((b"one", b"two", b"three"), 1):
            self.write_page(c, src, text, n)
        self.write_page(c, dst, b"dest")
        body = struct.pack("<6I", src, 4, 2, 2, dst, 1)  # first page 2, two pages, at 1
        self.assertEqual(c.request(25, body)[0], 0)
        self.assertEqual(struct.unpack_from("<H", c.request(32)[2], 16)[0], 3)
        _, oid = c.get_id(dst)
        self.assertEqual(self.peer.control("pages %d" % oid).split()[1], "3")
        self.assertEqual(self.peer.control("pagedata %d 1" % oid), "OK 3 74776f")
        self.assertEqual(c.request(23, struct.pack("<IIII", dst, 1, 1, 2))[0], 0)
        self.assertEqual(self.peer.control("pagedata %d 1" % oid), "OK 4 64657374")
        self.assertEqual(c.read_attr(dst, 1017), (0, 3, struct.pack("<I", 1)))

    def test_folder_copy_and_move_with_renaming(self):
        c = self.client()
        folders = {}
        for name in (b"Scans", b"Scans1", b"Other"):
            _, h = c.open(1, 6, access=0xFF)
            c.write_attr(h, 1014, 4, name + b"\0")
            c.request(14, struct.pack("<II", h, 0x05000000))
            folders[name] = h
        self.new_document(c, b"page", parent=c.get_id(folders[b"Other"])[1])
        # A copy of "Scans" under the user is "Scans2": Scans and Scans1 are taken.
        self.assertEqual(c.request(34, struct.pack("<III", folders[b"Scans"], 0x05000000,
                                                   0x05000000))[0], 0)
        st, _, r = c.request(35)
        state, new = struct.unpack_from("<HI", r, 16)
        self.assertEqual(state, 3)
        self.assertEqual(self.peer.control("get %d 1014 0" % new), "OK 4 7 5363616e733200")
        # A copy of a folder with a document copies the document too.
        c.request(34, struct.pack("<III", folders[b"Other"], 0, 0x05000000))
        _, _, r = c.request(35)
        new_other = struct.unpack_from("<I", r, 18)[0]
        self.assertEqual(self.peer.control("children %d" % new_other).split()[1], "1")
        # MoveFolder with renaming into a parent that holds the same name.
        _, target = c.open(1, 6, access=0xFF)
        c.request(14, struct.pack("<II", target, 0x05000000))
        _, target_id = c.get_id(target)
        _, inner = c.open(1, 6, access=0xFF)
        c.write_attr(inner, 1014, 4, b"Scans1\0")
        c.request(14, struct.pack("<II", inner, target_id))
        body = struct.pack("<IIIH", folders[b"Scans1"], 0, target_id, 1)
        self.assertEqual(c.request(38, body)[0], 0)
        self.assertEqual(c.read_attr(folders[b"Scans1"], 1014), (0, 4, b"Scans\0"))

    def test_users_and_indexing_relay(self):
        c = self.client()
        st, _, r = c.request(30, b"SRV".ljust(64, b"\0"))
        self.assertEqual((st, len(r)), (0, 92))
        ctx = struct.unpack_from("<I", r, 20)[0]
        self.assertEqual(r[28:].rstrip(b"\0"), b"alice")
        st, _, r = c.request(31, struct.pack("<I", ctx))
        self.assertEqual((st, len(r), r[24:].rstrip(b"\0")), (0, 88, b"bob"))
        self.assertEqual(c.request(31, struct.pack("<I", ctx))[0], 13)
        body = b"alice".ljust(64, b"\0") + b"SRV".ljust(64, b"\0")
        st, _, r = c.request(26, body)
        self.assertEqual((st, len(r), r[20]), (0, 21, 1))
        self.assertEqual(c.request(26, b"carol".ljust(64, b"\0") + b"\0" * 64)[0], 16)
        st, _, r = c.request(27, struct.pack("<HH", 3, 100) + b"abc")
        self.assertEqual((st, r[16:]), (0, b"\x03\0abc"))
        self.peer.control("edms 0102")
        st, _, r = c.request(27, struct.pack("<HH", 3, 100) + b"abc")
        self.assertEqual(r[16:], b"\x02\0\x01\x02")
        self.assertEqual(c.request(27, struct.pack("<HH", 3, 1) + b"abc")[0], 0x8005)


class RandomRequests(PeerCase):
    """Seeded random requests with plausible fields: every one is answered,
    and the peer reports no internal error."""

    FIXED = {3: 28, 4: 20, 5: 32, 6: 30, 7: 28, 8: 32, 9: 20, 10: 22, 11: 22, 12: 20, 13: 20,
             14: 24, 15: 20, 16: 32, 17: 24, 18: 26, 19: 20, 20: 22, 21: 26, 22: 26, 23: 32,
             24: 18, 25: 40, 26: 144, 27: 20, 28: 20, 30: 80, 31: 20, 33: 26, 34: 28, 36: 20,
             38: 30, 39: 32, 41: 28, 42: 18}
    WORDS = [0, 1, 2, 3, 4, 5, 8, 16, 20, 21, 128, 256, 1000, 1012, 1014, 1031, 3500, 6004,
             6008, 0x4000, 0x10000, 0x02000000, 0x03000100, 0x06000000, 0x06000001, 0x06000004,
             0x0600000F, 0x05000000, 0x0500000F, 0xFF000000, 0x09000000, 0x0F000001,
             0x0F000000, 0xFFFFFFFF]

    def test_random_requests(self):
        import random
        rnd = random.Random(20240611)
        c = self.client()
        handles = []
        for _ in range(1500):
            op = rnd.randint(2, 44)
            n = self.FIXED.get(op, 16) - 16 + rnd.choice([0, 0, 4, 12])
            body = bytearray(n)
            for off in range(0, n - 3, 4):
                struct.pack_into("<I", body, off, rnd.choice(self.WORDS))
            if handles and n >= 6 and rnd.random() < 0.8:
                struct.pack_into("<I", body, 2 if op == 5 else 0, rnd.choice(handles))
            if op == 3:
                body[0], body[1] = rnd.choice([1, 2, 2, 3]), rnd.choice([1, 2, 3, 4, 5, 6, 9, 15])
                body[10], body[11] = rnd.choice([1, 3, 15, 255]), rnd.choice([0, 0, 2, 255])
            if op in (21, 22):
                struct.pack_into("<H", body, 0, rnd.choice([0, 1, 2, 0x11, 0x12]))
                count = rnd.randint(0, 3)
                struct.pack_into("<H", body, 8, count)
                for _ in range(count):
                    value = bytes(rnd.randint(0, 6)) if op == 21 else b""
                    body += struct.pack("<BBHII", rnd.choice([1, 2, 3]), rnd.choice([3, 4, 5]),
                                        len(value), rnd.choice(self.WORDS), 0) + value
            st, _, r = c.request(op, bytes(body))
            if op == 3 and st == 0:
                handles.append(struct.unpack_from("<I", r, 16)[0])
            if rnd.random() < 0.01:
                c.close()
                c = self.client()
                handles = []
        self.assertNotIn("INTERNAL", self.peer.control("violations"))


class DataFiles(unittest.TestCase):
    def test_attribute_6506_names_a_file_in_the_data_folder(self):
        with tempfile.TemporaryDirectory() as d:
            peer = Proc("--data-dir", d)
            self.addCleanup(peer.close)
            c = Client(peer.port)
            self.addCleanup(c.close)
            _, h = c.open(1, 3, access=0xFF)
            c.request(8, struct.pack("<IIII", h, 1, 1, 4))
            src = os.path.join(d, "in.bin")
            with open(src, "wb") as f:
                f.write(b"from a file")
            self.assertEqual(c.write_attr(h, 6506, 4, src.encode() + b"\0"), 0)
            self.assertEqual(c.write_attr(h, 6506, 4, b"/etc/passwd\0"), 19)
            c.request(9, struct.pack("<I", h))
            c.request(8, struct.pack("<IIII", h, 1, 1, 1))
            st, vtype, path = c.read_attr(h, 6506)
            self.assertEqual((st, vtype), (0, 4))
            with open(path.rstrip(b"\0").decode(), "rb") as f:
                self.assertEqual(f.read(), b"from a file")


if __name__ == "__main__":
    unittest.main()
