"""Check lines ("PASS opcode 21 ..." / "FAIL ...") and the scenario context."""

import os
import struct
import sys
import time

import wire


class Report:
    def __init__(self, out=None):
        self.out = out or sys.stdout
        self.passed = 0
        self.failed = 0
        self.covered = set()

    def line(self, text):
        self.out.write(text + "\n")
        self.out.flush()

    def check(self, ok, what, text, detail=""):
        if isinstance(what, int):
            self.covered.add(what)
            label = "opcode %d" % what
        else:
            label = what
        if ok:
            self.passed += 1
            self.line("PASS %s %s" % (label, text))
        else:
            self.failed += 1
            self.line("FAIL %s %s%s" % (label, text, (": " + detail) if detail else ""))
        return bool(ok)

    def status(self, res, want, op, text):
        wants = want if isinstance(want, (tuple, list, set)) else (want,)
        return self.check(res.status in wants, op, "%s -> status %s" % (
            text, "/".join("0x%x" % w for w in wants)), "got 0x%x" % res.status)

    def equal(self, got, want, op, text):
        return self.check(got == want, op, "%s = %s" % (text, _show(want)), "got %s" % _show(got))

    def summary(self):
        self.line("%d passed, %d failed" % (self.passed, self.failed))


def _show(v):
    if isinstance(v, int) and v > 255:
        return "0x%x" % v
    if isinstance(v, (bytes, bytearray)) and len(v) > 40:
        return "%d bytes %s..." % (len(v), bytes(v[:16]).hex())
    return repr(v)


def word(n):
    """A client word: IPv4 address 127.x.y.z in network order."""
    return bytes([127, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF])


class Context:
    """What every scenario needs: where the server is, the report, a name tag."""

    def __init__(self, host="127.0.0.1", port=None, unix=None, report=None, user_id=0x05000000,
                 timeout=30.0, trace=None):
        self.host, self.port, self.unix = host, port, unix
        self.report = report or Report()
        self.user_id = user_id
        self.timeout = timeout
        self.trace = trace
        # Names end in letters so that the digit style of unique names sees no number.
        n = os.getpid() * 1000 + int(time.time()) % 1000
        self.tag = ""
        while n:
            self.tag += chr(ord("a") + n % 26)
            n //= 26
        self.conns = []

    def conn(self, client_word=wire.LOOPBACK_WORD):
        c = wire.Conn(self.host, self.port, self.unix, client_word, self.timeout, self.trace)
        self.conns.append(c)
        return c

    def close_all(self):
        for c in self.conns:
            c.close()
        self.conns = []

    # shortcuts for reports
    def check(self, *a):
        return self.report.check(*a)

    def status(self, *a):
        return self.report.status(*a)

    def equal(self, *a):
        return self.report.equal(*a)

    def alive(self, c, text):
        """The session still answers: opcode 29 gives 0x8001 in a 16-byte reply."""
        try:
            r = c.request(29, b"")
            ok = r.status == 0x8001 and len(r) == 16
            detail = "status 0x%x, %d bytes" % (r.status, len(r))
        except wire.ProtocolError as err:
            ok, detail = False, str(err)
        return self.report.check(ok, "session", "lives on after " + text, detail)


def u32(v):
    return struct.pack("<I", v)


def u16(v):
    return struct.pack("<H", v)
