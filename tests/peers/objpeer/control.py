"""Control lines read from stdin; each is answered with one line "OK ..." or
"ERR ...".  Numbers are decimal or 0x-hexadecimal."""

import binascii
import struct

from . import consts as C
from .faults import KINDS, Fault


def num(text):
    return int(text, 0)


def parse_fault(words):
    """<kind> [arg] [op=N] [times=N]"""
    kind = words[0]
    arg = None
    opcode = None
    times = 1
    for w in words[1:]:
        if w.startswith("op="):
            opcode = num(w[3:])
        elif w.startswith("times="):
            times = num(w[6:])
        elif arg is None:
            arg = num(w)
        else:
            raise ValueError("unexpected %s" % w)
    return Fault(kind, arg, opcode, times)


def value_bytes(vtype, text):
    if vtype == C.T_BYTE:
        return struct.pack("<B", num(text) & 0xFF)
    if vtype == C.T_WORD:
        return struct.pack("<H", num(text) & 0xFFFF)
    if vtype == C.T_DWORD:
        return struct.pack("<I", num(text) & 0xFFFFFFFF)
    if vtype == C.T_STRING:
        return text.encode() + b"\0"
    return binascii.unhexlify(text)


class Control:
    def __init__(self, server, responder, faults):
        self.server = server
        self.r = responder
        self.faults = faults

    def handle(self, line):
        words = line.split()
        if not words:
            return None
        cmd = words[0].lower()
        try:
            with self.r.lock:
                return self._run(cmd, words[1:])
        except (ValueError, IndexError, binascii.Error, struct.error) as e:
            return "ERR %s: %s" % (cmd, e)

    def _run(self, cmd, a):
        r, st = self.r, self.r.store
        if cmd in KINDS:
            self.faults.arm(parse_fault([cmd] + a))
            return "OK %s" % cmd
        if cmd == "fault":
            self.faults.arm(parse_fault(a))
            return "OK fault %s" % a[0]
        if cmd == "clearfaults":
            self.faults.clear()
            return "OK clearfaults"
        if cmd == "faults":
            return "OK %d %s" % (len(self.faults.armed()),
                                 "; ".join(repr(f) for f in self.faults.armed()))
        if cmd == "pending":
            self.faults.pending_override = {"on": True, "off": False, "auto": None}[a[0]]
            return "OK pending %s" % a[0]
        if cmd == "signal":
            r.events.signal(num(a[0]), num(a[1]) if len(a) > 1 else C.EV_ATTRS)
            return "OK signal"
        if cmd == "signalchild":
            r.events.signal_child(num(a[0]), num(a[1]))
            return "OK signalchild"
        if cmd == "set":
            oid, attr, index, vtype = num(a[0]), num(a[1]), num(a[2]), num(a[3])
            value = value_bytes(vtype, " ".join(a[4:]) if vtype == C.T_STRING else a[4])
            if oid == C.ID_SERVER:
                r.server.put(attr, index, vtype, value)
            else:
                st.put(oid, attr, index, vtype, value)
            return "OK set"
        if cmd == "get":
            oid, attr, index = num(a[0]), num(a[1]), num(a[2])
            v = r.server.get(attr, index) if oid == C.ID_SERVER else st.get(oid, attr, index)
            if v is None:
                return "ERR missing"
            return "OK %d %d %s" % (v[0], len(v[1]), binascii.hexlify(v[1]).decode() or "-")
        if cmd == "del":
            oid, attr, index = num(a[0]), num(a[1]), num(a[2])
            if oid == C.ID_SERVER:
                found = r.server.attrs.pop((attr, index), None) is not None
            else:
                found = st.remove(oid, attr, index)
            return "OK del" if found else "ERR missing"
        if cmd == "link":
            code = st.link(num(a[0]), num(a[1]))
            return "OK link" if code == 0 else "ERR link %d" % code
        if cmd == "children":
            kids = st.children(num(a[0]))
            return "OK %d %s" % (len(kids), " ".join("%08x" % k for k in kids))
        if cmd == "parent":
            return "OK %08x" % st.parent(num(a[0]))
        if cmd == "page":
            oid, dtype = num(a[0]), num(a[1])
            data = binascii.unhexlify(a[2]) if len(a) > 2 and a[2] != "-" else b""
            from .store import Page
            st.obj(oid).pages.append(Page(data, dtype))
            st.refresh_pages(oid, len(st.obj(oid).pages))
            return "OK page %d" % len(st.obj(oid).pages)
        if cmd == "pages":
            pages = st.obj(num(a[0])).pages
            return "OK %d %s" % (len(pages), " ".join(
                "%d:%d:%s" % (p.dtype, len(p.data), binascii.hexlify(p.data[:16]).decode() or "-")
                for p in pages))
        if cmd == "pagedata":
            p = st.obj(num(a[0])).pages[num(a[1]) - 1]
            return "OK %d %s" % (len(p.data), binascii.hexlify(p.data).decode() or "-")
        if cmd == "annot":
            p = st.obj(num(a[0])).pages[num(a[1]) - 1]
            if p.annot is None:
                return "ERR missing"
            return "OK %d %s" % (len(p.annot), binascii.hexlify(p.annot).decode() or "-")
        if cmd == "exists":
            return "OK %d" % (1 if num(a[0]) in st.objects else 0)
        if cmd == "queuejob":
            r.job_queue.append(num(a[0]))
            return "OK queuejob"
        if cmd == "edms":
            r.edms_canned = None if a[0] == "echo" else binascii.unhexlify(a[0])
            return "OK edms"
        if cmd == "addserver":
            r.opts.servers.append((a[0], a[1], num(a[2])))
            return "OK addserver %d" % len(r.opts.servers)
        if cmd == "adduser":
            r.opts.users.append((a[0], num(a[1])))
            return "OK adduser"
        if cmd == "jobpolls":
            r.opts.job_polls = num(a[0])
            return "OK jobpolls"
        if cmd == "handles":
            return "OK %d" % len(r.handles)
        if cmd == "sessions":
            return "OK %d" % len(self.server.sessions)
        if cmd == "regs":
            return "OK %d" % r.events.count()
        if cmd == "requests":
            return "OK %d" % self.server.requests
        if cmd == "maxpayload":
            values = [s.max_payload for s in self.server.sessions.values()]
            return "OK %s" % (" ".join(str(v) for v in values) or "-")
        if cmd == "lastreq":
            return "OK %d %s" % (len(self.server.last_request),
                                 binascii.hexlify(self.server.last_request).decode() or "-")
        if cmd == "lastreply":
            return "OK %d %s" % (len(self.server.last_reply),
                                 binascii.hexlify(self.server.last_reply).decode() or "-")
        if cmd == "violations":
            v = self.server.violations
            return "OK %d%s" % (len(v), (" " + " | ".join(v)) if v else "")
        if cmd == "dropall":
            self.server.drop_all()
            return "OK dropall"
        if cmd == "quit":
            self.server.stop.set()
            return "OK quit"
        return "ERR unknown %s" % cmd
