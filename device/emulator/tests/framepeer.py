#!/usr/bin/python3
"""Independent client of the orvl-emulator socket protocol (README.md), written
from the protocol's description with Python's standard library only.

Starts the program, then checks the framing from the outside: the combined
write-and-read frame, the separate write and read frames, several requests
in one send, requests and their frames split at every byte, malformed and
unopened requests, and a frame announced larger than the protocol allows.

Usage: framepeer.py PATH-TO-orvl-emulator
"""

import fcntl
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

OPEN, CLOSE, WRITE, READ, DEVICE_ID, RESET, CONTROL, WRITE_READ = range(1, 9)
OK, UNKNOWN_OP, MALFORMED, NOT_OPEN, IN_USE = range(5)

# The activity-id command of LUN 0xA0 with a 6-byte allocation length.
ACTIVITY_ID = bytes([0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0])


def activity_answer(n):
    """The device's answer to the n-th activity-id command: status word
    0x0606 (low byte first), the activity id n, a checksum that makes the
    six bytes sum to 0."""
    return bytes([0x06, 0x06, 0x00, n, 0, 0, 0, (0x100 - n) & 0xFF])

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL", what)


def frame(op, payload=b""):
    return struct.pack(">BI", op, len(payload)) + payload


def write_read(data, max_bytes, timeout_ms):
    return frame(WRITE_READ, struct.pack(">Ii", max_bytes, timeout_ms) + data)


class Conn:
    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(60.0)
        self.s.connect(path)
        self.buf = b""

    def send(self, data, bytewise=False):
        if not bytewise:
            self.s.sendall(data)
            return
        for i in range(len(data)):
            self.s.sendall(data[i:i + 1])
            self.wait_taken()

    def wait_taken(self):
        """Waits until the program has read every byte sent (the socket's
        unread output is 0), so that each byte reaches it in a read of its
        own."""
        end = time.monotonic() + 60
        while True:
            left = struct.unpack("i", fcntl.ioctl(self.s, termios.TIOCOUTQ, b"\0" * 4))[0]
            if left == 0:
                return
            if time.monotonic() > end:
                raise RuntimeError("the program does not read")
            time.sleep(0.0005)

    def reply(self):
        """One reply frame: (status, payload); None when the stream ended."""
        while True:
            if len(self.buf) >= 5:
                status, n = struct.unpack(">BI", self.buf[:5])
                if len(self.buf) >= 5 + n:
                    payload = self.buf[5:5 + n]
                    self.buf = self.buf[5 + n:]
                    return status, payload
            chunk = self.s.recv(65536)
            if not chunk:
                return None
            self.buf += chunk

    def call(self, op, payload=b"", bytewise=False):
        self.send(frame(op, payload), bytewise)
        return self.reply()

    def close(self):
        self.s.close()


def split_write_read(payload):
    """(write result, read result, bytes) of a write-read reply payload."""
    wrote, got = struct.unpack(">ii", payload[:8])
    return wrote, got, payload[8:]


def run_checks(path):
    c = Conn(path)
    # Before open: the device halves are refused, control works.
    check(c.call(WRITE_READ, struct.pack(">Ii", 16, 0) + ACTIVITY_ID) == (NOT_OPEN, b""),
          "write-read before open is answered 'not open'")
    status, text = c.call(CONTROL, b"model")
    check(status == OK and text.startswith(b"OK "), "control before open: %r" % text)
    check(c.call(OPEN) == (OK, b""), "open")

    # One frame each way: the command and the request for its answer.
    c.send(write_read(ACTIVITY_ID, 16, 5000))
    status, payload = c.reply()
    check(status == OK, "write-read status %d" % status)
    check(split_write_read(payload) == (10, 8, activity_answer(1)),
          "write-read answer %r" % payload)

    # The same request split at every byte.
    c.send(write_read(ACTIVITY_ID, 16, 5000), bytewise=True)
    status, payload = c.reply()
    check(status == OK and split_write_read(payload) == (10, 8, activity_answer(2)),
          "byte-wise write-read answer %r" % payload)

    # Separate write and read frames, as older clients send them.
    check(c.call(WRITE, ACTIVITY_ID) == (OK, struct.pack(">i", 10)), "separate write")
    status, payload = c.call(READ, struct.pack(">Ii", 3, 5000))
    check((status, payload) == (OK, struct.pack(">i", 3) + activity_answer(3)[:3]),
          "separate read of 3 %r" % payload)
    status, payload = c.call(READ, struct.pack(">Ii", 16, 0))
    check((status, payload) == (OK, struct.pack(">i", 5) + activity_answer(3)[3:]),
          "separate read of the rest %r" % payload)

    # Several requests in one send, answered in order.
    batch = (frame(CONTROL, b"history clear") + write_read(ACTIVITY_ID, 16, 5000) +
             frame(CONTROL, b"history"))
    c.send(batch)
    r1, r2, r3 = c.reply(), c.reply(), c.reply()
    check(r1 == (OK, b"OK"), "batched control %r" % (r1,))
    check(r2[0] == OK and split_write_read(r2[1]) == (10, 8, activity_answer(4)),
          "batched write-read %r" % (r2,))
    check(r3 == (OK, b"OK 1 d6a00000000000000600"), "batched history %r" % (r3,))

    # The same batch split at every byte.
    c.send(batch, bytewise=True)
    r1, r2, r3 = c.reply(), c.reply(), c.reply()
    check(r1 == (OK, b"OK") and r3 == (OK, b"OK 1 d6a00000000000000600"),
          "byte-wise batch controls %r %r" % (r1, r3))
    check(r2[0] == OK and split_write_read(r2[1]) == (10, 8, activity_answer(5)),
          "byte-wise batch write-read %r" % (r2,))

    # A write the device does not take: no read, its result -1 while offline.
    check(c.call(CONTROL, b"offline 1") == (OK, b"OK"), "offline")
    status, payload = c.call(WRITE_READ, struct.pack(">Ii", 16, 1000) + ACTIVITY_ID)
    check(status == OK and split_write_read(payload) == (-1, 0, b""),
          "write-read while offline %r" % payload)
    check(c.call(CONTROL, b"offline 0") == (OK, b"OK"), "online")

    # A command without data to read back within the time-out: read 0.
    status, payload = c.call(WRITE_READ, struct.pack(">Ii", 16, 0))
    check(status == OK and split_write_read(payload) == (0, 0, b""),
          "write-read of nothing %r" % payload)

    # Malformed: too short for the read request, or a read above 1 MiB.
    check(c.call(WRITE_READ, b"\0\0\0") == (MALFORMED, b""), "short write-read")
    check(c.call(WRITE_READ, struct.pack(">Ii", (1 << 20) + 1, 0)) == (MALFORMED, b""),
          "write-read above the largest read")
    check(c.call(0x42) == (UNKNOWN_OP, b""), "unknown op")

    # A second connection cannot take the device while this one has it.
    other = Conn(path)
    check(other.call(OPEN) == (IN_USE, b""), "second open in use")
    check(other.call(WRITE_READ, struct.pack(">Ii", 16, 0) + ACTIVITY_ID)[0] == NOT_OPEN,
          "second connection's write-read refused")
    other.close()

    check(c.call(CLOSE) == (OK, b""), "close")
    # A payload above 1 MiB + 8 bytes ends the connection.
    c.send(struct.pack(">BI", WRITE_READ, (1 << 20) + 9))
    check(c.reply() is None, "an oversized frame ends the connection")
    c.close()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    home = tempfile.mkdtemp(prefix="framepeer.")
    env = dict(os.environ, ORVL_HOME=home)
    path = os.path.join(home, "emu.sock")
    proc = subprocess.Popen([sys.argv[1], "--socket", path, "--state-dir",
                             os.path.join(home, "state")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    try:
        ready, _, _ = select.select([proc.stdout], [], [], 60)
        line = proc.stdout.readline().decode().strip() if ready else ""
        if line != "READY " + path:
            print("FAIL the program did not start: %r" % line)
            return 1
        run_checks(path)
    finally:
        proc.stdin.close()
        try:
            proc.wait(60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
