#!/usr/bin/python3
"""Self-tests of kvln_peer.py: a small KVLN client and server written here
check the frames, segmenting, faults and probe answers of the peer."""

import os
import queue
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "kvln_peer.py")
PYTHON = sys.executable or "/usr/bin/python3"


def frame(payload, tag=b"KVLN"):
    return tag + struct.pack("<H", len(payload)) + payload


def pattern(n, seed=0):
    return bytes(((7 * i + 13 * seed + 3) & 0xFF) for i in range(n))


def recv_exact(sock, n):
    buf = b""
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (len(buf), n))
        buf += chunk
    return buf


def read_frame(sock):
    header = recv_exact(sock, 6)
    assert header[:4] == b"KVLN", header
    (n,) = struct.unpack("<H", header[4:])
    return recv_exact(sock, n)


def recv_until_eof(sock, timeout=5.0):
    sock.settimeout(timeout)
    buf = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return buf
        buf += chunk


class Proc:
    """A peer process with its stdout lines in a queue."""

    def __init__(self, *args, stdin=True):
        self.p = subprocess.Popen([PYTHON, PEER] + list(args), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.p.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def line(self, timeout=10.0):
        text = self.lines.get(timeout=timeout)
        if text is None:
            raise EOFError("peer ended: %s" % self.p.stderr.read())
        return text

    def wait_for(self, prefix, timeout=10.0):
        end = time.monotonic() + timeout
        while True:
            text = self.line(max(0.1, end - time.monotonic()))
            if text.startswith(prefix):
                return text

    def port(self):
        first = self.line()
        assert first.startswith("PORT "), first
        return int(first.split()[1])

    def send(self, text):
        self.p.stdin.write(text + "\n")
        self.p.stdin.flush()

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
        for f in (self.p.stdout, self.p.stderr):
            f.close()


class PeerCase(unittest.TestCase):
    def start(self, *args):
        proc = Proc(*args)
        self.addCleanup(proc.close)
        return proc

    def connect(self, port):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.addCleanup(s.close)
        return s


class EchoServer(PeerCase):
    def test_frames_come_back_unchanged(self):
        proc = self.start("server", "--mode", "echo")
        s = self.connect(proc.port())
        for payload in [b"", b"x", pattern(100), pattern(4096, 3), pattern(65535, 1)]:
            s.sendall(frame(payload))
            self.assertEqual(read_frame(s), payload)

    def test_several_frames_in_one_segment_are_answered_in_order(self):
        proc = self.start("server", "--mode", "echo")
        s = self.connect(proc.port())
        payloads = [pattern(n, n) for n in (3, 0, 17, 200)]
        s.sendall(b"".join(frame(p) for p in payloads))
        self.assertEqual([read_frame(s) for _ in payloads], payloads)

    def test_reports_received_frames(self):
        proc = self.start("server", "--mode", "sink")
        s = self.connect(proc.port())
        payload = pattern(50, 9)
        s.sendall(frame(payload))
        line = proc.wait_for("RECV")
        words = line.split()
        self.assertEqual(int(words[2]), 50)
        self.assertEqual(int(words[3], 16), zlib.crc32(payload) & 0xFFFFFFFF)

    def test_wrong_tag_from_the_client_closes_the_connection(self):
        proc = self.start("server", "--mode", "echo")
        s = self.connect(proc.port())
        s.sendall(frame(b"abc", tag=b"KVLM"))
        self.assertIn("4b564c4d", proc.wait_for("BADTAG"))
        self.assertEqual(recv_until_eof(s), b"")

    def test_client_closing_mid_frame_is_reported(self):
        proc = self.start("server", "--mode", "sink")
        s = self.connect(proc.port())
        s.sendall(frame(pattern(40))[:20])
        s.shutdown(socket.SHUT_WR)
        self.assertEqual(proc.wait_for("EOF-MIDFRAME").split()[2:], ["payload", "14", "40"])

    def test_control_lines_send_frames_on_the_connection(self):
        proc = self.start("server", "--mode", "sink")
        s = self.connect(proc.port())
        proc.wait_for("ACCEPT")
        proc.send("send 010203")
        self.assertEqual(proc.wait_for("OK"), "OK send")
        self.assertEqual(read_frame(s), b"\x01\x02\x03")
        proc.send("burst 3 aa")
        proc.wait_for("OK")
        self.assertEqual(recv_exact(s, 21), frame(b"\xaa") * 3)
        proc.send("raw 4b564c4e0500")
        proc.wait_for("OK")
        self.assertEqual(recv_exact(s, 6), b"KVLN\x05\x00")


    def test_a_control_line_right_after_accept_acts_on_that_connection(self):
        # The announcement follows the state it announces: a line sent the
        # moment "ACCEPT" is read finds the new connection current.
        proc = self.start("server", "--mode", "sink")
        port = proc.port()
        for n in range(30):
            s = self.connect(port)
            proc.wait_for("ACCEPT c%d " % (n + 1))
            proc.send("send %02x" % n)
            answer = proc.line()
            while not answer.startswith(("OK", "ERR")):
                answer = proc.line()
            self.assertEqual(answer, "OK send", "connection %d" % (n + 1))
            self.assertEqual(read_frame(s), bytes([n]))


class SendingModes(PeerCase):
    def test_one_byte_segments_make_one_whole_frame(self):
        proc = self.start("server", "--mode", "split1", "--size", "30", "--count", "2",
                          "--pause-ms", "5")
        s = self.connect(proc.port())
        chunks = []
        buf = b""
        while len(buf) < 2 * 36:
            chunk = s.recv(4096)
            self.assertTrue(chunk)
            chunks.append(chunk)
            buf += chunk
        self.assertEqual(buf, frame(pattern(30, 0)) + frame(pattern(30, 1)))
        # 72 bytes sent one at a time with pauses cannot arrive in one read.
        self.assertGreater(len(chunks), 2)

    def test_burst_puts_many_frames_in_one_send(self):
        proc = self.start("server", "--mode", "burst", "--size", "10", "--count", "5")
        s = self.connect(proc.port())
        self.assertEqual([read_frame(s) for _ in range(5)], [pattern(10, i) for i in range(5)])
        self.assertTrue(proc.wait_for("SENT burst").endswith(" 5 80"))

    def test_oversize_frame(self):
        proc = self.start("server", "--mode", "oversize")
        s = self.connect(proc.port())
        self.assertEqual(read_frame(s), pattern(5000))

    def test_wrong_tag(self):
        proc = self.start("server", "--mode", "badtag", "--size", "4", "--then", "close")
        s = self.connect(proc.port())
        self.assertEqual(recv_until_eof(s), b"KVLX\x04\x00" + pattern(4))

    def test_length_65535_with_a_short_payload(self):
        proc = self.start("server", "--mode", "longlen", "--size", "10", "--then", "close")
        s = self.connect(proc.port())
        self.assertEqual(recv_until_eof(s), b"KVLN\xff\xff" + pattern(10))

    def test_close_in_the_middle_of_a_frame(self):
        proc = self.start("server", "--mode", "midclose", "--size", "100")
        s = self.connect(proc.port())
        data = recv_until_eof(s)
        self.assertEqual(data, b"KVLN\x64\x00" + pattern(100)[:50])

    def test_client_role_connects_and_sends(self):
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        self.start("client", "--connect", str(port), "--mode", "split1", "--size", "12",
                   "--pause-ms", "1", "--then", "echo")
        listener.settimeout(10)
        conn, _ = listener.accept()
        self.addCleanup(conn.close)
        conn.settimeout(10)
        self.assertEqual(read_frame(conn), pattern(12))
        conn.sendall(frame(b"back"))
        self.assertEqual(read_frame(conn), b"back")


class Probe(PeerCase):
    # Answers are awaited generously (a loaded machine may be slow); only
    # the checks for no answer use a short wait.
    def ask(self, port, data, wait=5.0):
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(u.close)
        u.settimeout(wait)
        u.sendto(data, ("127.0.0.1", port))
        try:
            return u.recv(2048)
        except socket.timeout:
            return None

    def test_answer_is_mode_digit_and_whole_request(self):
        proc = self.start("probe-server", "--server-mode", "1")
        port = proc.port()
        self.assertEqual(self.ask(port, b"KVLNAB\0"), b"1KVLNAB\0")
        req = b"KVLN" + b"N" * 95 + b"\0"
        self.assertEqual(len(req), 100)
        self.assertEqual(self.ask(port, req), b"1" + req)

    def test_datagrams_outside_the_rules_are_ignored(self):
        proc = self.start("probe-server")
        port = proc.port()
        for bad in (b"KVLNA\0", b"XVLNAB\0", b"KVLN" + b"N" * 96 + b"\0"):
            self.assertIsNone(self.ask(port, bad, wait=0.3), bad)
        # The peer is still answering after the refusals.
        self.assertEqual(self.ask(port, b"KVLNAB\0"), b"1KVLNAB\0")

    def test_server_with_probe_shares_the_tcp_port(self):
        proc = self.start("server", "--mode", "echo", "--probe", "--server-mode", "2")
        port = proc.port()
        self.assertEqual(self.ask(port, b"KVLNSRV\0"), b"2KVLNSRV\0")
        s = self.connect(port)
        s.sendall(frame(b"hi"))
        self.assertEqual(read_frame(s), b"hi")

    def run_asker(self, port, *extra):
        # The asker's own waits are 100 ms by default; a loaded machine needs more.
        wait = [] if "--wait-ms" in extra else ["--wait-ms", "1000"]
        r = subprocess.run([PYTHON, PEER, "probe-client", "--connect", str(port)] + wait + list(extra),
                           capture_output=True, text=True, timeout=30)
        return r.returncode, r.stdout

    def test_asker_against_answerer(self):
        proc = self.start("probe-server", "--server-mode", "3")
        rc, out = self.run_asker(proc.port(), "--name", "ORVHOST")
        self.assertEqual(rc, 0, out)
        self.assertIn("PROBE-OK 3 334b564c4e4f5256484f535400", out)

    def test_asker_sees_local_mode_silence_and_a_wrong_name(self):
        local = self.start("probe-server", "--server-mode", "0")
        self.assertEqual(self.run_asker(local.port())[0], 3)
        silent = self.start("probe-server", "--probe-fault", "silent")
        rc, out = self.run_asker(silent.port())
        self.assertEqual(rc, 2)
        self.assertIn("PROBE-NONE", out)
        other = self.start("probe-server", "--probe-fault", "othername")
        rc, out = self.run_asker(other.port())
        self.assertEqual(rc, 2)
        self.assertIn("PROBE-BAD", out)

    def test_asker_tries_a_second_time(self):
        proc = self.start("probe-server", "--probe-fault", "skip1")
        port = proc.port()
        # The first datagram goes unanswered: one try alone fails ...
        self.assertEqual(self.run_asker(port, "--tries", "1")[0], 2)
        proc.wait_for("PROBE 12 ignored")
        # ... and two tries succeed on the second.
        skip_again = self.start("probe-server", "--probe-fault", "skip1")
        rc, out = self.run_asker(skip_again.port())
        self.assertEqual(rc, 0, out)

    def test_asker_against_a_test_socket(self):
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(u.close)
        u.bind(("127.0.0.1", 0))
        u.settimeout(10)
        result = {}

        def answer():
            data, addr = u.recvfrom(200)
            result["request"] = data
            u.sendto(b"1" + data.lower(), addr)  # compared without regard to case

        t = threading.Thread(target=answer)
        t.start()
        rc, out = self.run_asker(u.getsockname()[1], "--name", "Srv1")
        t.join()
        self.assertEqual(result["request"], b"KVLNSrv1\0")
        self.assertEqual(rc, 0, out)


if __name__ == "__main__":
    unittest.main()
