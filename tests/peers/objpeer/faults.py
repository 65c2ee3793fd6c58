"""Fault switches: one-shot changes to how the next reply is sent.

Each armed fault applies to the next request (optionally only to one opcode)
and is used up after `times` requests.  Several faults may hit one request:
a delay first, then the changes to the reply's bytes.
"""

import threading

KINDS = {
    "delay": "reply after N ms",
    "stale": "send the previous reply of the session again before the real one",
    "wrongseq": "reply with the request's sequence number plus 1",
    "magic": "reply with another magic (default 0x4351)",
    "short": "reply of only N bytes (default 8) in a valid frame",
    "closemid": "send the frame header and half the reply, then close the connection",
    "overlong": "append N bytes (default 64) behind the reply, frame and length grown",
    "hdrlen": "write N into the reply header's length field, bytes unchanged",
    "framelen": "write N into the KVLN length field of the reply frame",
    "noreply": "answer nothing",
    "dropconn": "close the connection instead of replying",
    "status": "answer with status N (16-byte reply) instead of running the request",
}


class Fault:
    def __init__(self, kind, arg=None, opcode=None, times=1):
        self.kind = kind
        self.arg = arg
        self.opcode = opcode
        self.times = times

    def __repr__(self):
        return "%s arg=%s op=%s times=%d" % (self.kind, self.arg, self.opcode, self.times)


class Faults:
    def __init__(self):
        self._lock = threading.Lock()
        self._armed = []
        self.pending_override = None  # None: computed; True/False: forced

    def arm(self, fault):
        with self._lock:
            self._armed.append(fault)

    def clear(self):
        with self._lock:
            self._armed.clear()
            self.pending_override = None

    def take(self, opcode):
        """The faults for a request with this opcode; uses them up."""
        hit = []
        with self._lock:
            for f in list(self._armed):
                if f.opcode is not None and f.opcode != opcode:
                    continue
                if any(h.kind == f.kind for h in hit):
                    continue
                hit.append(f)
                f.times -= 1
                if f.times <= 0:
                    self._armed.remove(f)
        return hit

    def armed(self):
        with self._lock:
            return list(self._armed)
