"""Listening, one thread per connection, and sending replies with the armed
faults applied.  Requests of all connections are handled one at a time under
the responder's lock; delays are spent outside it."""

import binascii
import itertools
import socket
import struct
import threading
import time
import traceback

from . import consts as C
from . import kvln
from .handlers import dispatch
from .jobs import JobSlots
from .packet import Request, status


class Session:
    _ids = itertools.count(1)

    def __init__(self, sock, addr, max_payload):
        self.id = next(Session._ids)
        self.sock = sock
        self.addr = addr
        self.max_payload = max_payload  # replies never exceed it; opcode 42 lowers it
        self.recv_limit = max_payload  # the receive buffers posted at the start
        self.handles = set()
        self.jobs = JobSlots()
        self.last_frame = None


class Server:
    def __init__(self, responder, faults, out, idle):
        self.r = responder
        self.faults = faults
        self.out = out
        self.idle = idle
        self.stop = threading.Event()
        self.last_activity = time.monotonic()
        self.sessions = {}
        self.sessions_lock = threading.Lock()
        self.last_request = b""
        self.last_reply = b""
        self.violations = []
        self.requests = 0

    def touch(self):
        self.last_activity = time.monotonic()

    # ---- listening ------------------------------------------------------------

    def listen(self, port, probe):
        tsock, usock = bind_pair(port, probe)
        self.r.port = tsock.getsockname()[1]
        self.out.line("PORT %d" % self.r.port)
        threading.Thread(target=self._accept_loop, args=(tsock,), daemon=True).start()
        if usock is not None:
            threading.Thread(target=self._probe_loop, args=(usock,), daemon=True).start()
        threading.Thread(target=self._idle_watch, daemon=True).start()

    def _accept_loop(self, tsock):
        tsock.settimeout(0.2)
        while not self.stop.is_set():
            try:
                sock, addr = tsock.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            self.touch()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s = Session(sock, addr, self.r.opts.max_payload)
            with self.sessions_lock:
                self.sessions[s.id] = s
            self.out.trace("ACCEPT s%d %s:%d" % (s.id, addr[0], addr[1]))
            threading.Thread(target=self._session_loop, args=(s,), daemon=True).start()
        tsock.close()

    def _probe_loop(self, usock):
        """Probe answers: "KVLN" datagrams of 7 to 100 bytes get the server
        mode digit and the whole request back; longer ones are ignored."""
        usock.settimeout(0.2)
        while not self.stop.is_set():
            try:
                data, addr = usock.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                break
            self.touch()
            if 7 <= len(data) <= 100 and data[:4] == kvln.TAG:
                digit = bytes([ord("0") + (self.r.opts.server_mode & 0xFF)])
                try:
                    usock.sendto(digit + data, addr)
                except OSError:
                    pass
        usock.close()

    def _idle_watch(self):
        while not self.stop.wait(0.2):
            if time.monotonic() - self.last_activity > self.idle:
                self.out.line("IDLE")
                self.stop.set()

    # ---- one connection ------------------------------------------------------------

    def _session_loop(self, s):
        try:
            while not self.stop.is_set():
                try:
                    payload = kvln.read(s.sock, s.recv_limit)
                except kvln.Closed:
                    break
                except kvln.BadFrame as e:
                    self.violation("s%d frame: %s" % (s.id, e))
                    break
                self.touch()
                if not self._handle(s, payload):
                    break
        finally:
            self.drop(s)

    def drop(self, s):
        with self.sessions_lock:
            if self.sessions.pop(s.id, None) is None:
                return
        with self.r.lock:
            self.r.drop_session(s)
        try:
            s.sock.close()
        except OSError:
            pass
        self.out.trace("DROP s%d" % s.id)

    def drop_all(self):
        with self.sessions_lock:
            socks = [s.sock for s in self.sessions.values()]
        for sock in socks:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def violation(self, text):
        self.violations.append(text)
        self.out.trace("VIOLATION " + text)

    def _handle(self, s, payload):
        """Answers one request; False ends the connection."""
        self.last_request = payload
        self.requests += 1
        if len(payload) < C.HEADER_LEN:
            self.violation("s%d request of %d bytes" % (s.id, len(payload)))
            return True
        q = Request(payload)
        if q.magic != C.MAGIC:
            self.violation("s%d magic %04x" % (s.id, q.magic))
            return True
        if q.length != len(payload):
            self.violation("s%d op %d length field %d, %d bytes" % (s.id, q.opcode, q.length,
                                                                   len(payload)))
        if q.byte4 or q.flags or q.word6:
            self.violation("s%d op %d nonzero header bytes 4-7" % (s.id, q.opcode))
        self.out.trace("REQ s%d op=%d seq=%d len=%d word=%s %s" % (
            s.id, q.opcode, q.seq, len(payload), binascii.hexlify(q.client_word).decode(),
            binascii.hexlify(payload[16:80]).decode()))
        hit = {f.kind: f for f in self.faults.take(q.opcode)}
        if "noreply" in hit:
            return True
        if "dropconn" in hit:
            return False
        if "status" in hit:
            arg = hit["status"].arg
            reply = status(C.RP_MALFORMED if arg is None else arg)
        else:
            with self.r.lock:
                try:
                    reply = dispatch(self.r, s, q)
                except Exception:  # a fault of the peer itself: say so loudly
                    traceback.print_exc()
                    self.violation("s%d op %d INTERNAL ERROR of the peer" % (s.id, q.opcode))
                    reply = status(C.RP_SERVER_FAIL)
        if "delay" in hit:
            time.sleep(max(0, hit["delay"].arg or 0) / 1000.0)
        with self.r.lock:
            pending = self.r.events.pending(s.id)
        if self.faults.pending_override is not None:
            pending = self.faults.pending_override
        seq = q.seq + 1 if "wrongseq" in hit else q.seq
        magic = (hit["magic"].arg or 0x4351) if "magic" in hit else C.MAGIC
        data = reply.encode(seq, 1 if pending else 0, magic)
        if "overlong" in hit:
            n = hit["overlong"].arg if hit["overlong"].arg is not None else 64
            data += b"\xEE" * n
            data = struct.pack("<H", len(data) & 0xFFFF) + data[2:]
        if "hdrlen" in hit:
            data = struct.pack("<H", (hit["hdrlen"].arg or 0) & 0xFFFF) + data[2:]
        if "short" in hit:
            n = hit["short"].arg if hit["short"].arg is not None else 8
            data = data[:n]
        framelen = hit["framelen"].arg if "framelen" in hit else None
        frame = kvln.encode(data, framelen)
        self.out.trace("REP s%d op=%d status=%04x len=%d flags=%d" % (
            s.id, q.opcode, reply.status, len(data), 1 if pending else 0))
        try:
            if "stale" in hit:
                stale = s.last_frame
                if stale is None:
                    old = reply.encode(q.seq - 1, 0)
                    stale = kvln.encode(old)
                s.sock.sendall(stale)
            if "closemid" in hit:
                s.sock.sendall(frame[:kvln.HEADER_LEN + len(data) // 2])
                try:
                    s.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return False
            s.sock.sendall(frame)
        except OSError:
            return False
        self.last_reply = data
        s.last_frame = frame
        return True


def bind_pair(port, want_udp):
    """TCP listener on 127.0.0.1 and, when asked, UDP on the same port."""
    for _ in range(20):
        tsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        tsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        tsock.bind(("127.0.0.1", port))
        tsock.listen(32)
        if not want_udp:
            return tsock, None
        usock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            usock.bind(("127.0.0.1", tsock.getsockname()[1]))
            return tsock, usock
        except OSError:
            usock.close()
            tsock.close()
            if port:
                raise
    raise OSError("no port free for both TCP and UDP")
