#!/usr/bin/python3
"""KVLN frame peer for transport tests.

A stand-alone endpoint that speaks KVLN frames over TCP and the server probe
over UDP, written from the frame layout alone so that it can judge the
transport library from the outside.  It runs as a server (prints "PORT n" as
its first line) or as a client, and its behaviour is chosen on the command
line; control lines on stdin inject further frames.  See README.md.

Frame on the wire: "KVLN", u16 little-endian payload length, payload.
Probe request: "KVLN", a name, one zero byte (7 to 100 bytes); the answer is
one ASCII digit (the server mode) followed by the whole request.
"""

import argparse
import binascii
import os
import queue
import socket
import struct
import sys
import threading
import time
import zlib

TAG = b"KVLN"
HEADER = struct.Struct("<4sH")  # tag, u16 payload length
HEADER_LEN = HEADER.size  # 6
MAX_PAYLOAD = 0xFFFF
PROBE_MIN = 7
PROBE_MAX = 100
LOOPBACK = "127.0.0.1"


def encode_frame(payload, tag=TAG, length=None):
    """One frame: tag, u16 length (the payload's own unless given), payload."""
    if length is None:
        length = len(payload)
    return HEADER.pack(tag, length) + payload


def pattern(n, seed=0):
    """Deterministic test payload: byte i is (7*i + 13*seed + 3) mod 256."""
    return bytes(((7 * i + 13 * seed + 3) & 0xFF) for i in range(n))


def describe(payload):
    """Report form of a payload: length, CRC-32 and the first 32 bytes in hex."""
    crc = zlib.crc32(payload) & 0xFFFFFFFF
    head = binascii.hexlify(payload[:32]).decode()
    return "%d %08x %s" % (len(payload), crc, head or "-")


class Output:
    """Stdout lines written by one thread, so a slow reader never blocks a socket."""

    def __init__(self, quiet=False):
        self.quiet = quiet
        self._q = queue.Queue()
        self._t = threading.Thread(target=self._run, daemon=True)
        self._t.start()

    def line(self, text, always=False):
        if always or not self.quiet:
            self._q.put(text)

    def _run(self):
        while True:
            text = self._q.get()
            if text is None:
                return
            try:
                sys.stdout.write(text + "\n")
                sys.stdout.flush()
            except (BrokenPipeError, OSError):
                return

    def close(self):
        self._q.put(None)
        self._t.join(2.0)


class Closed(Exception):
    """The peer closed the connection; `have` and `want` describe a cut frame."""

    def __init__(self, have=0, want=0, in_header=False):
        super().__init__("closed")
        self.have = have
        self.want = want
        self.in_header = in_header


class BadTag(Exception):
    def __init__(self, header):
        super().__init__("bad tag")
        self.header = header


def recv_exact(sock, n, activity, in_header=False):
    buf = bytearray()
    while len(buf) < n:
        try:
            chunk = sock.recv(n - len(buf))
        except (ConnectionResetError, OSError):
            chunk = b""
        if not chunk:
            raise Closed(len(buf), n, in_header)
        buf += chunk
        activity()
    return bytes(buf)


def read_frame(sock, activity, max_payload=MAX_PAYLOAD):
    """Reads one frame; raises Closed, BadTag or ValueError (over max_payload)."""
    try:
        header = recv_exact(sock, HEADER_LEN, activity, in_header=True)
    except Closed as c:
        if c.have == 0:
            raise Closed()
        raise
    tag, length = HEADER.unpack(header)
    if tag != TAG:
        raise BadTag(header)
    if length > max_payload:
        raise ValueError(length)
    return recv_exact(sock, length, activity)


class Peer:
    """State shared by the connection threads: options, output, stop and idle."""

    def __init__(self, args):
        self.args = args
        self.out = Output(args.quiet)
        self.stop = threading.Event()
        self.last_activity = time.monotonic()
        self.lock = threading.Lock()
        self.current = None  # the connection control lines act on
        self.send_lock = threading.Lock()

    def touch(self):
        self.last_activity = time.monotonic()

    def set_current(self, sock):
        with self.lock:
            self.current = sock

    # ---- sending helpers -------------------------------------------------

    def send_split(self, sock, data):
        """Each byte in its own TCP segment: TCP_NODELAY, one send, a pause."""
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        pause = self.args.pause_ms / 1000.0
        for b in data:
            sock.sendall(bytes([b]))
            self.touch()
            if pause > 0:
                time.sleep(pause)

    def payloads(self):
        """The payloads of the scripted frames: --payload or patterns."""
        count = max(1, self.args.count)
        if self.args.payload is not None:
            fixed = binascii.unhexlify(self.args.payload)
            return [fixed] * count
        return [pattern(self.args.size, i) for i in range(count)]

    # ---- connection behaviour -------------------------------------------

    def serve_connection(self, sock, label):
        """Runs the chosen mode on one connection until it ends.  The caller
        has made the connection current before announcing it."""
        args = self.args
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        mode = args.mode
        then = args.then
        try:
            if mode == "split1":
                for p in self.payloads():
                    with self.send_lock:
                        self.send_split(sock, encode_frame(p))
                self.out.line("SENT split1 %d" % len(self.payloads()))
            elif mode == "burst":
                data = b"".join(encode_frame(p) for p in self.payloads())
                with self.send_lock:
                    sock.sendall(data)
                self.out.line("SENT burst %d %d" % (len(self.payloads()), len(data)))
            elif mode == "oversize":
                size = args.size if args.size_given else 5000
                with self.send_lock:
                    sock.sendall(encode_frame(pattern(size)))
                self.out.line("SENT oversize %d" % size)
            elif mode == "badtag":
                tag = args.tag.encode("latin-1")[:4].ljust(4, b"\0")
                with self.send_lock:
                    sock.sendall(encode_frame(pattern(args.size), tag=tag))
                self.out.line("SENT badtag %d" % args.size)
            elif mode == "longlen":
                size = args.size if args.size_given else 10
                with self.send_lock:
                    sock.sendall(encode_frame(pattern(size), length=0xFFFF))
                self.out.line("SENT longlen %d" % size)
            elif mode == "midclose":
                size = args.size if args.size_given else 100
                frame = encode_frame(pattern(size))
                with self.send_lock:
                    sock.sendall(frame[: HEADER_LEN + size // 2])
                self.out.line("SENT midclose %d of %d" % (size // 2, size))
                then = "close"
            if mode in ("echo", "sink"):
                then = mode
            if then == "close":
                self._close(sock, label)
                return
            self._read_loop(sock, label, echo=(then == "echo"))
        except (BrokenPipeError, ConnectionResetError, OSError) as e:
            self.out.line("ERROR %s %s" % (label, e.__class__.__name__))
        finally:
            with self.lock:
                if self.current is sock:
                    self.current = None
            try:
                sock.close()
            except OSError:
                pass

    def _close(self, sock, label):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()
        self.out.line("CLOSED %s" % label)

    def _read_loop(self, sock, label, echo):
        while not self.stop.is_set():
            try:
                payload = read_frame(sock, self.touch, self.args.max_payload)
            except Closed as c:
                if c.have or c.want:
                    where = "header" if c.in_header else "payload"
                    self.out.line("EOF-MIDFRAME %s %s %d %d" % (label, where, c.have, c.want))
                else:
                    self.out.line("EOF %s" % label)
                return
            except BadTag as b:
                self.out.line("BADTAG %s %s" % (label, binascii.hexlify(b.header).decode()))
                self._close(sock, label)
                return
            except ValueError as v:
                self.out.line("TOOLONG %s %d" % (label, v.args[0]))
                self._close(sock, label)
                return
            self.out.line("RECV %s %s" % (label, describe(payload)))
            if echo:
                with self.send_lock:
                    sock.sendall(encode_frame(payload))

    # ---- control lines ---------------------------------------------------

    def control(self, line):
        words = line.split()
        if not words:
            return
        cmd = words[0].lower()
        if cmd == "quit":
            self.out.line("OK quit", always=True)
            self.stop.set()
            return
        with self.lock:
            sock = self.current
        if sock is None:
            self.out.line("ERR no-connection", always=True)
            return
        try:
            with self.send_lock:
                if cmd == "send" and len(words) == 2:
                    sock.sendall(encode_frame(binascii.unhexlify(words[1])))
                elif cmd == "send" and len(words) == 1:
                    sock.sendall(encode_frame(b""))
                elif cmd == "send1" and len(words) == 2:
                    self.send_split(sock, encode_frame(binascii.unhexlify(words[1])))
                elif cmd == "pattern" and len(words) in (2, 3):
                    seed = int(words[2]) if len(words) == 3 else 0
                    sock.sendall(encode_frame(pattern(int(words[1]), seed)))
                elif cmd == "burst" and len(words) == 3:
                    sock.sendall(encode_frame(binascii.unhexlify(words[2])) * int(words[1]))
                elif cmd == "raw" and len(words) == 2:
                    sock.sendall(binascii.unhexlify(words[1]))
                elif cmd == "close":
                    try:
                        sock.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                else:
                    self.out.line("ERR usage %s" % cmd, always=True)
                    return
        except (ValueError, binascii.Error) as e:
            self.out.line("ERR bad-argument %s" % e, always=True)
            return
        except OSError as e:
            self.out.line("ERR socket %s" % e.__class__.__name__, always=True)
            return
        self.touch()
        self.out.line("OK %s" % cmd, always=True)


# ---- UDP probe --------------------------------------------------------------


def probe_answer(data, server_mode, fault):
    """The answer to one probe datagram, or None when it is to be ignored."""
    if len(data) < PROBE_MIN or len(data) > PROBE_MAX or data[:4] != TAG:
        return None
    answer = bytes([(ord("0") + server_mode) & 0xFF]) + data
    if fault == "othername":
        # Same length, another name: every name byte (between the echoed tag
        # and the last byte) becomes a different character.
        name = bytearray(answer)
        for i in range(5, len(name) - 1):
            name[i] = ord("#") if name[i] != ord("#") else ord("$")
        answer = bytes(name)
    elif fault == "short":
        answer = answer[:-1]
    elif fault == "long":
        answer = answer + b"X"
    return answer


def run_probe_socket(peer, usock, server_mode, fault):
    """Answers probe datagrams on usock until stop; the read buffer is larger
    than 100 bytes so that an over-long datagram is seen and ignored whole."""
    usock.settimeout(0.2)
    seen = 0
    while not peer.stop.is_set():
        try:
            data, addr = usock.recvfrom(2048)
        except socket.timeout:
            continue
        except OSError:
            return
        peer.touch()
        seen += 1
        answer = probe_answer(data, server_mode, fault)
        if fault == "silent" or (fault == "skip1" and seen == 1):
            answer = None
        if answer is None:
            peer.out.line("PROBE %d ignored" % len(data))
            continue
        try:
            usock.sendto(answer, addr)
        except OSError:
            continue
        peer.out.line("PROBE %d answered %s" % (len(data), binascii.hexlify(answer).decode()))


def probe_ask(port, request, tries, wait_ms, host=LOOPBACK):
    """Client side of the probe: up to `tries` sends, after each two waits of
    wait_ms then one receive of at most 100 bytes.  Returns the list of
    datagrams received (each as bytes) and the accepted answer or None."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setblocking(False)
    got = []
    accepted = None
    try:
        for _ in range(max(1, tries)):
            s.sendto(request, (host, port))
            for _ in range(2):
                time.sleep(wait_ms / 1000.0)
                try:
                    data = s.recv(PROBE_MAX)
                except (BlockingIOError, OSError):
                    continue
                got.append(data)
                if probe_matches(request, data):
                    accepted = data
                    return got, accepted
    finally:
        s.close()
    return got, accepted


def probe_matches(request, answer):
    """An answer counts when it is one byte longer than the request and repeats
    it from byte 1 on, case-blind, the terminating zero not compared."""
    if len(answer) != len(request) + 1:
        return False
    body = request[:-1] if request.endswith(b"\0") else request
    return answer[1 : 1 + len(body)].lower() == body.lower()


# ---- entry --------------------------------------------------------------------


def start_stdin(peer, exit_on_eof):
    def run():
        for line in sys.stdin:
            peer.touch()
            peer.control(line.strip())
            if peer.stop.is_set():
                return
        if exit_on_eof:
            peer.stop.set()

    t = threading.Thread(target=run, daemon=True)
    t.start()


def start_idle_watch(peer):
    def run():
        while not peer.stop.wait(0.2):
            if time.monotonic() - peer.last_activity > peer.args.idle:
                peer.out.line("IDLE", always=True)
                peer.stop.set()

    threading.Thread(target=run, daemon=True).start()


def bind_pair(port, want_udp):
    """A listening TCP socket on 127.0.0.1 and, when asked, a UDP socket on the
    same port number (retried a few times when port 0 picks a taken UDP port)."""
    for _ in range(20):
        tsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        tsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        tsock.bind((LOOPBACK, port))
        tsock.listen(16)
        if not want_udp:
            return tsock, None
        real = tsock.getsockname()[1]
        usock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            usock.bind((LOOPBACK, real))
            return tsock, usock
        except OSError:
            usock.close()
            tsock.close()
            if port != 0:
                raise
    raise OSError("no port with both TCP and UDP free")


def cmd_server(peer):
    args = peer.args
    tsock, usock = bind_pair(args.port, args.probe)
    port = tsock.getsockname()[1]
    peer.out.line("PORT %d" % port, always=True)
    if usock is not None:
        threading.Thread(
            target=run_probe_socket,
            args=(peer, usock, args.server_mode, args.probe_fault),
            daemon=True,
        ).start()
    tsock.settimeout(0.2)
    start_stdin(peer, exit_on_eof=not args.keep_on_eof)
    start_idle_watch(peer)
    n = 0
    while not peer.stop.is_set():
        try:
            sock, addr = tsock.accept()
        except socket.timeout:
            continue
        except OSError:
            break
        peer.touch()
        n += 1
        label = "c%d" % n
        # Control lines act on this connection from the moment it is announced.
        peer.set_current(sock)
        peer.out.line("ACCEPT %s %d" % (label, addr[1]))
        threading.Thread(target=peer.serve_connection, args=(sock, label), daemon=True).start()
    tsock.close()
    if usock is not None:
        usock.close()
    return 0


def cmd_client(peer):
    args = peer.args
    sock = socket.create_connection((args.host, args.connect), timeout=10)
    sock.settimeout(None)
    peer.set_current(sock)
    peer.out.line("CONNECTED c1", always=True)
    start_stdin(peer, exit_on_eof=False)
    start_idle_watch(peer)
    done = threading.Event()

    def run():
        peer.serve_connection(sock, "c1")
        done.set()

    threading.Thread(target=run, daemon=True).start()
    while not done.is_set() and not peer.stop.is_set():
        done.wait(0.2)
    if not done.is_set():
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    return 0


def cmd_probe_server(peer):
    args = peer.args
    usock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    usock.bind((LOOPBACK, args.port))
    peer.out.line("PORT %d" % usock.getsockname()[1], always=True)
    start_stdin(peer, exit_on_eof=not args.keep_on_eof)
    start_idle_watch(peer)
    run_probe_socket(peer, usock, args.server_mode, args.probe_fault)
    usock.close()
    return 0


def cmd_probe_client(peer):
    args = peer.args
    if args.raw is not None:
        request = binascii.unhexlify(args.raw)
    else:
        request = TAG + args.name.encode("latin-1") + b"\0"
    got, accepted = probe_ask(args.connect, request, args.tries, args.wait_ms, args.host)
    for data in got:
        if data is not accepted:
            peer.out.line("PROBE-BAD %s" % binascii.hexlify(data).decode(), always=True)
    if accepted is None:
        peer.out.line("PROBE-NONE", always=True)
        return 2
    mode = accepted[0] - ord("0")
    hexed = binascii.hexlify(accepted).decode()
    if mode <= 0:
        peer.out.line("PROBE-LOCAL %s" % hexed, always=True)
        return 3
    peer.out.line("PROBE-OK %d %s" % (mode, hexed), always=True)
    return 0


def parse(argv):
    p = argparse.ArgumentParser(prog="kvln_peer.py", description=__doc__.splitlines()[0])
    p.add_argument("role", choices=["server", "client", "probe-server", "probe-client"])
    p.add_argument("--mode", default="echo",
                   choices=["echo", "sink", "split1", "burst", "oversize", "badtag",
                            "longlen", "midclose"])
    p.add_argument("--then", default="sink", choices=["sink", "echo", "close"],
                   help="after a sending mode: keep reading, echo, or close")
    p.add_argument("--port", type=int, default=0, help="server: port to listen on (0 = free)")
    p.add_argument("--connect", type=int, default=0, help="client: port to connect to")
    p.add_argument("--host", default=LOOPBACK, help="client: host to connect to")
    p.add_argument("--count", type=int, default=1, help="frames to send")
    p.add_argument("--size", type=int, default=None, help="payload size of sent frames")
    p.add_argument("--payload", default=None, help="payload of sent frames, hex")
    p.add_argument("--tag", default="KVLX", help="badtag: the tag to send")
    p.add_argument("--pause-ms", type=float, default=2.0, help="split1: pause per byte")
    p.add_argument("--max-payload", type=int, default=MAX_PAYLOAD,
                   help="longest payload accepted; a longer frame closes the connection")
    p.add_argument("--probe", action="store_true", help="server: also answer probes on UDP")
    p.add_argument("--server-mode", type=int, default=1, help="digit of probe answers")
    p.add_argument("--probe-fault", default="none",
                   choices=["none", "silent", "othername", "short", "long", "skip1"])
    p.add_argument("--name", default="ORVHOST", help="probe-client: server name to ask")
    p.add_argument("--raw", default=None, help="probe-client: datagram to send, hex")
    p.add_argument("--tries", type=int, default=2)
    p.add_argument("--wait-ms", type=float, default=100.0)
    p.add_argument("--idle", type=float, default=120.0, help="seconds without activity")
    p.add_argument("--keep-on-eof", action="store_true",
                   help="servers: keep running when stdin ends")
    p.add_argument("--quiet", action="store_true", help="no per-frame report lines")
    args = p.parse_args(argv)
    args.size_given = args.size is not None
    if args.size is None:
        args.size = 16
    if args.host not in (LOOPBACK, "localhost"):
        p.error("only loopback is allowed")
    if args.role in ("client", "probe-client") and not args.connect:
        p.error("--connect PORT is required")
    return args


def main(argv):
    args = parse(argv)
    peer = Peer(args)
    try:
        rc = {
            "server": cmd_server,
            "client": cmd_client,
            "probe-server": cmd_probe_server,
            "probe-client": cmd_probe_client,
        }[args.role](peer)
    except OSError as e:
        peer.out.line("ERROR %s" % e, always=True)
        rc = 1
    peer.stop.set()
    peer.out.close()
    return rc


if __name__ == "__main__":
    code = main(sys.argv[1:])
    sys.stdout.flush()
    os._exit(code)
