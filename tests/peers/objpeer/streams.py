"""Stream jobs (class 15): data written by a producer and read by a consumer
through a ring of 0x8000 bytes, with the job's own attributes.

Conversions: none (bytes copied) when the write format equals the read
format or either is 0, and three planes per line to interleaved pixels
(write format 4, read format 5, width from attribute 1012).  The bilevel and
JPEG decodings of the server are not done here: those pairs answer 0x8019.
"""

import struct

from . import consts as C

RING_SIZE = 0x8000
MAX_LINE = 0x1000000  # largest line buffer of the planes conversion
STREAM_CLASS_ID = 0x0F000000


class Conversion:
    def __init__(self, kind, width=0):
        self.kind = kind  # "copy" or "planes"
        self.width = width
        self.line = bytearray()
        self.pending = bytearray()

    def run(self, data, room):
        """Consumes from `data`, returns (consumed, produced bytes)."""
        if self.kind == "copy":
            n = min(room, len(data))
            return n, bytes(data[:n])
        consumed = 0
        out = bytearray()
        line_len = 3 * self.width
        while len(out) < room:
            if self.pending:
                take = min(room - len(out), len(self.pending))
                out += self.pending[:take]
                del self.pending[:take]
                continue
            if consumed >= len(data):
                break
            need = line_len - len(self.line)
            chunk = data[consumed:consumed + need]
            self.line += chunk
            consumed += len(chunk)
            if len(self.line) == line_len:
                w = self.width
                self.pending = bytearray(self.line[(k % 3) * w + k // 3] for k in range(line_len))
                self.line = bytearray()
        return consumed, bytes(out)


class StreamJob:
    def __init__(self, serial):
        self.serial = serial
        self.attrs = {}
        self.refs = 0
        self.ready = False
        self.ring = bytearray()
        self.ended = False
        self.aborted = False
        self.conversion = None

    @property
    def oid(self):
        return STREAM_CLASS_ID | (self.serial & 0xFFFFFF)

    def u32_attr(self, attr):
        v = self.attrs.get((attr, 0))
        if v is None or len(v[1]) != 4:
            return None
        return struct.unpack("<I", v[1])[0]

    def write_attr(self, op, vtype, attr, index, value):
        if op == 3:
            self.attrs.pop((attr, index), None)
        else:
            self.attrs[(attr, index)] = (vtype, bytes(value))
        if attr == C.A_JOB_ABORTION:
            self.aborted = True
        return C.ST_OK

    def read_attr(self, attr, index, size):
        v = self.attrs.get((attr, index))
        if v is None:
            return C.RP_WRITE_FAIL, 0, b""
        vtype, value = v
        if len(value) > size:
            if vtype != C.T_STRING:
                return C.RP_WRITE_FAIL, 0, b""
            value = value[:size]
        return C.ST_OK, vtype, value

    def write(self, data, last):
        """Returns (status, bytes taken)."""
        if self.aborted or self.ended:
            self.aborted = True
            return C.RP_WRITE_FAIL, 0
        take = min(len(data), RING_SIZE - len(self.ring))
        self.ring += data[:take]
        if last and take == len(data):
            self.ended = True
        return C.ST_OK, take

    def _prepare(self):
        wf = self.u32_attr(C.A_WRITE_FORMAT)
        rf = self.u32_attr(C.A_READ_FORMAT)
        if wf is None or rf is None:
            return C.RP_FORMATS
        if wf == rf or wf == 0 or rf == 0:
            self.conversion = Conversion("copy")
        elif wf == 4 and rf == 5:
            rec = self.attrs.get((C.A_PAGE_RESOLUTION, 0))
            if rec is None or len(rec[1]) != 24:
                return C.RP_FORMATS
            width = struct.unpack_from("<I", rec[1], 8)[0]
            if width == 0:
                return C.RP_FORMATS
            if 3 * width > MAX_LINE:
                return C.RP_NOMEM
            self.conversion = Conversion("planes", width)
        else:
            return C.RP_FORMATS
        return C.ST_OK

    def read(self, maximum):
        """Returns (status, end flag, bytes)."""
        if self.conversion is None:
            st = self._prepare()
            if st:
                return st, 0, b""
        if self.aborted:
            return C.RP_READ_FAIL, 0, b""
        out = bytearray()
        while len(out) < maximum:
            consumed, produced = self.conversion.run(bytes(self.ring), maximum - len(out))
            del self.ring[:consumed]
            out += produced
            if not consumed and not produced:
                break
        end = 1 if (self.ended and not self.ring and not self.conversion.pending) else 0
        return C.ST_OK, end, bytes(out)


class Streams:
    def __init__(self):
        self.jobs = []  # oldest first
        self.serial = 0

    def create(self):
        self.serial = self.serial + 1 if self.serial < 0xFFFFFFFF else 1
        job = StreamJob(self.serial)
        self.jobs.append(job)
        return job

    def find(self, oid):
        for j in self.jobs:
            if j.oid == oid:
                return j
        return None

    def next_ready(self, mask):
        for j in self.jobs:
            t = j.u32_attr(C.A_JOB_TYPE)
            if j.ready and t is not None and t & mask:
                j.ready = False
                return j
        return None

    def release(self, job):
        job.refs -= 1
        if job.refs <= 0 and job in self.jobs:
            self.jobs.remove(job)
