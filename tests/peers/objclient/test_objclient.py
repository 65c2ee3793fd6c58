#!/usr/bin/python3
"""Self-tests of objclient against the independent responder objpeer.py,
started as a process: the scenarios shake out the client's framing and
layouts, the responder's fault injection shows that the client notices broken
replies, and a Unix-socket relay drives the client's Unix-socket mode."""

import io
import os
import queue
import re
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import badinput  # noqa: E402
import objclient  # noqa: E402
import ops  # noqa: E402
import report  # noqa: E402
import scenarios  # noqa: E402
import wire  # noqa: E402

PEER = os.path.join(os.path.dirname(HERE), "objpeer.py")
PYTHON = "/usr/bin/python3"

# Where objpeer answers otherwise than the server must; each line is the FAIL
# line the scenarios print against it, with the reason. The exit status on a
# FAIL is checked by test_a_wrong_status_is_a_fail_line.
KNOWN_DEVIATIONS = {
    # The server's own records (6011 among them) change only through the
    # operations that own them; objpeer stores any write on the server object.
    "FAIL opcode 5 6011 written by a client is refused: status 0x0",
    "FAIL opcode 6 6011 unchanged = b'\\x01\\x00': got b'\\x02\\x00'",
    # An unregistered session asking for the next job is a scheduler failure
    # (0x800B); objpeer keeps no scheduler registrations and answers 0x800C.
    "FAIL opcode 3 next job for an unregistered session -> status 0x800b: got 0x800c",
    # Another session's enumeration handle, used with one's own object handle,
    # answers 0x8007; objpeer answers the store's 2 (enumeration not of that handle).
    "FAIL opcode 17 another session's handle -> status 0x8007: got 0x2",
    "FAIL opcode 18 another session's handle -> status 0x8007: got 0x2",
}


class Peer:
    def __init__(self, *args):
        self.p = subprocess.Popen([PYTHON, PEER, "--port", "0"] + list(args),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        first = self.lines.get(timeout=20)
        assert first and first.startswith("PORT "), first
        self.port = int(first.split()[1])

    def _pump(self):
        for line in self.p.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def control(self, text):
        self.p.stdin.write(text + "\n")
        self.p.stdin.flush()
        answer = self.lines.get(timeout=20)
        assert answer is not None
        return answer

    def close(self):
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            self.p.wait(20)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.p.stdout.close()
        self.p.stderr.close()


def run_in_process(port=None, unix=None, names=("all",)):
    out = io.StringIO()
    ctx = report.Context("127.0.0.1", port, unix, report.Report(out), timeout=20.0)
    rc = objclient.run(ctx, list(names))
    return rc, out.getvalue().splitlines(), ctx.report


class PeerCase(unittest.TestCase):
    args = ()

    def setUp(self):
        self.peer = Peer(*self.args)
        self.addCleanup(self.peer.close)


class ScenarioTest(PeerCase):
    def test_every_scenario_through_the_command_line(self):
        proc = subprocess.run([PYTHON, os.path.join(HERE, "objclient.py"), "run", "--port",
                               str(self.peer.port), "--scenario", "all"],
                              capture_output=True, text=True, timeout=600)
        lines = proc.stdout.splitlines()
        fails = [ln for ln in lines if ln.startswith("FAIL")]
        # a deviation the responder's owner mends may disappear; nothing else may fail
        self.assertEqual([ln for ln in fails if ln not in KNOWN_DEVIATIONS], [], proc.stderr)
        last = re.fullmatch(r"(\d+) passed, (\d+) failed", lines[-1])
        self.assertIsNotNone(last, lines[-1])
        self.assertEqual(int(last.group(2)), len(fails))
        self.assertGreater(int(last.group(1)), 400)
        self.assertIn("PASS coverage every opcode 3 to 42 was checked", lines)
        self.assertEqual(proc.returncode, 1 if fails else 0)

    def test_trace_lists_requests_and_replies(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "trace.txt")
            proc = subprocess.run([PYTHON, os.path.join(HERE, "objclient.py"), "run", "--port",
                                   str(self.peer.port), "--scenario", "header", "--trace", path],
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(proc.returncode, 0, proc.stdout)
            with open(path) as f:
                rows = [ln.split() for ln in f]
        self.assertEqual([r[0] for r in rows[:2]], ["REQ", "REP"])
        first = bytes.fromhex(rows[0][2])
        self.assertEqual(int(rows[0][1]), len(first))
        self.assertEqual(first[:4], b"\x20\x00\x50\x43")  # 32 bytes, magic 0x4350
        self.assertEqual(first[14:16], b"\x1d\x00")  # opcode 29
        self.assertEqual(bytes.fromhex(rows[1][2])[14:16], b"\x01\x80")  # status 0x8001

    def test_requests_of_the_normal_scenarios_break_no_rule(self):
        normal = [n for n, _ in scenarios.SCENARIOS if n not in badinput.BAD]
        rc, lines, rep = run_in_process(self.peer.port, names=normal)
        self.assertGreater(rep.passed, 250)
        # objpeer counts short packets, wrong magic, header lengths that differ
        # from the frame, nonzero header bytes 4 to 7 and bad frames
        self.assertEqual(self.peer.control("violations").split()[:2], ["OK", "0"])
        self.assertEqual(self.peer.control("handles").split()[:1], ["OK"])

    def test_bad_input_is_counted_by_the_responder(self):
        rc, lines, rep = run_in_process(self.peer.port, names=["short"])
        self.assertEqual(rc, 0, "\n".join(ln for ln in lines if ln.startswith("FAIL")))
        answer = self.peer.control("violations").split()
        self.assertEqual(answer[0], "OK")
        self.assertGreaterEqual(int(answer[1]), 3)  # 15 bytes, wrong magic, empty frame


class FaultTest(PeerCase):
    """Broken replies are noticed by the library."""

    def conn(self):
        c = wire.Conn("127.0.0.1", self.peer.port, timeout=5.0)
        self.addCleanup(c.close)
        return c

    def arm(self, line):
        self.assertTrue(self.peer.control(line).startswith("OK"), line)

    def test_broken_replies_raise(self):
        cases = [("wrongseq op=12", "sequence"), ("magic 0x4351 op=12", "magic"),
                 ("short 8 op=12", "under the 16-byte header"),
                 ("hdrlen 99 op=12", "header length"), ("overlong 64 op=12", "opcode 12"),
                 ("framelen 5 op=12", ""), ("dropconn op=12", "closed"),
                 ("closemid op=12", "closed")]
        for fault, text in cases:
            with self.subTest(fault=fault):
                c = self.conn()
                h = ops.open_object(c, 1, 3, 0, 0, 15, 0).handle
                self.arm(fault)
                with self.assertRaises(wire.ProtocolError) as err:
                    ops.get_id(c, h)
                self.assertIn(text, str(err.exception))
                self.peer.control("clearfaults")

    def test_missing_reply_times_out(self):
        c = self.conn()
        self.arm("noreply op=29")
        with self.assertRaises(wire.NoReply):
            c.request(29, b"", timeout=0.5)

    def test_stale_reply_is_refused(self):
        c = self.conn()
        c.request(29)
        self.arm("stale op=12")
        with self.assertRaises(wire.ProtocolError) as err:
            ops.get_id(c, 1)
        self.assertIn("sequence", str(err.exception))

    def test_events_pending_bit(self):
        c = self.conn()
        self.arm("pending on")
        r = c.request(29)
        self.assertEqual((r.status, len(r)), (ops.NOT_SUPPORTED, 16))
        self.assertTrue(c.events_pending)
        self.arm("pending off")
        c.request(29)
        self.assertFalse(c.events_pending)

    def test_a_wrong_status_is_a_fail_line(self):
        self.arm("status 0x8005 op=6 times=1")
        rc, lines, rep = run_in_process(self.peer.port, names=["attributes"])
        self.assertEqual(rc, 1)
        self.assertTrue(any(ln.startswith("FAIL opcode 6 read string") for ln in lines), lines)

    def test_a_reply_cut_short_stops_the_scenario(self):
        self.arm("short 18 op=6 times=1")
        rc, lines, rep = run_in_process(self.peer.port, names=["attributes"])
        self.assertEqual(rc, 1)
        self.assertTrue(any(ln.startswith("FAIL scenario attributes: stopped") for ln in lines),
                        lines)


class Relay:
    """A Unix stream socket whose connections are relayed to a TCP port."""

    def __init__(self, port):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "kvln-test.stream")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(self.path)
        self.sock.listen(8)
        self.port = port
        self.accepted = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                u, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            t = socket.create_connection(("127.0.0.1", self.port))
            for a, b in ((u, t), (t, u)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(a, b):
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def close(self):
        self.sock.close()
        self.dir.cleanup()


class UnixSocketTest(PeerCase):
    def test_scenarios_over_a_unix_socket(self):
        relay = Relay(self.peer.port)
        self.addCleanup(relay.close)
        rc, lines, rep = run_in_process(unix=relay.path, names=["tree", "data", "events"])
        self.assertEqual(rc, 0, "\n".join(ln for ln in lines if ln.startswith("FAIL")))
        self.assertGreater(rep.passed, 60)
        self.assertGreaterEqual(relay.accepted, 3)


if __name__ == "__main__":
    unittest.main()
