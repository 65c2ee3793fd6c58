#!/usr/bin/python3
"""Seeds a running document server with fax log entries and Out Box fax jobs
through the independent object-protocol client, for the fax log's and the
fax manager's tests.

Usage: objseed.py PORT. Reads one command a line on stdin and answers one
line ("OK ..." or "FAIL ..."). Fields are separated by "|"; an empty field
leaves its attribute unwritten.
  log TYPE|STATE|PAGES|SIZE|USAGE|DATE|CONNECTION|FAX|RECIPIENT
                    a log entry; answers its id. DATE is Y-M-D-h-m-s
  job STATE|ABORTION|OWNER|SIZE|CONNECTION|FAX|MEMO|CREATED|SCHEDULED|TYPE|NAME
                    a fax job filed in the shared Out Box as the client
                    library files one (TYPE defaults to 4, the fax job);
                    answers its id
  rawtext ID ATTR HEX   writes HEX as a text value as it is (no terminator added)
  u32 ID ATTR N         writes a u32
  exists ID             "OK 1" while the object can be opened, else "OK 0"
"""

import os
import struct
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers", "objclient"))

import ops  # noqa: E402
import wire  # noqa: E402

CLASS_DOCUMENT = 0x03
CLASS_LOG_ENTRY = 0x0D
OUT_BOX = 0x06000000

# Attribute ids of the records.
JOB_TYPE, JOB_STATUS, SCH_JOB_STATE, SCH_DATETIME = 1000, 1001, 200, 202
STARTING_PAGE, ENDING_PAGE, CREATION, GIVEN_NAME = 1003, 1004, 1008, 1014
CREATOR, TOTAL_PAGES, TOTAL_SIZE, CREATOR_ID_TEXT, ABORTION = 1015, 1017, 1018, 1027, 1028
RECIP_FAX_NO, CONNECTION_ID, USAGE_TIME, RECIP_NAME, FAX_MEMO = 1300, 1301, 1303, 1304, 1313


def date_value(text):
    parts = [int(p) for p in text.split("-")] + [0] * 6
    return struct.pack("<8H", *parts[:6], 0, 0)


class Seeder:
    def __init__(self, port):
        self.c = wire.Conn(port=port, timeout=60.0)

    def write(self, h, attr, vtype, value):
        st = ops.write_attribute(self.c, h, attr, 0, vtype, value).status
        if st:
            raise RuntimeError("write %d: 0x%x" % (attr, st))

    def u32(self, h, attr, text):
        if text != "":
            self.write(h, attr, ops.T_DWORD, struct.pack("<I", int(text, 0) & 0xFFFFFFFF))

    def text(self, h, attr, text):
        if text != "":
            self.write(h, attr, ops.T_STRING, text.encode() + b"\0")

    def date(self, h, attr, text):
        if text != "":
            self.write(h, attr, ops.T_RECORD, date_value(text))

    def new(self, cls):
        res = ops.open_object(self.c, 1, cls, 0, 0, 255, 255)
        if not res.ok:
            raise RuntimeError("create class %d: 0x%x" % (cls, res.status))
        return res.handle, ops.get_id(self.c, res.handle).id

    def log(self, f):
        f = (f + [""] * 9)[:9]
        h, oid = self.new(CLASS_LOG_ENTRY)
        try:
            self.u32(h, JOB_TYPE, f[0])
            self.u32(h, SCH_JOB_STATE, f[1])
            self.u32(h, TOTAL_PAGES, f[2])
            self.u32(h, TOTAL_SIZE, f[3])
            self.u32(h, USAGE_TIME, f[4])
            self.date(h, CREATION, f[5])
            self.text(h, CONNECTION_ID, f[6])
            self.text(h, RECIP_FAX_NO, f[7])
            self.text(h, RECIP_NAME, f[8])
        finally:
            ops.close_object(self.c, h)
        return oid

    def job(self, f):
        f = (f + [""] * 11)[:11]
        h, oid = self.new(CLASS_DOCUMENT)
        try:
            self.text(h, CREATOR, f[2])
            self.date(h, CREATION, f[7])
            self.text(h, CREATOR_ID_TEXT, f[10] or "Report.doc")
            self.u32(h, JOB_TYPE, f[9] or "4")
            self.u32(h, STARTING_PAGE, "1")
            self.u32(h, ENDING_PAGE, "3")
            self.u32(h, TOTAL_SIZE, f[3])
            self.text(h, RECIP_FAX_NO, f[5])
            self.text(h, CONNECTION_ID, f[4])
            self.text(h, FAX_MEMO, f[6])
            self.date(h, SCH_DATETIME, f[8])
            st = ops.signal_event(self.c, h, 0, 0).status
            if st:
                raise RuntimeError("event: 0x%x" % st)
            st = ops.set_parent(self.c, h, OUT_BOX).status
            if st:
                raise RuntimeError("parent: 0x%x" % st)
            # The scheduler's part: the state and abortion of the filed job.
            self.u32(h, SCH_JOB_STATE, f[0])
            self.u32(h, ABORTION, f[1])
        finally:
            ops.close_object(self.c, h)
        return oid

    def opened(self, oid):
        res = ops.open_object(self.c, 2, 4, oid, 0, 15, 0)
        if not res.ok:
            return None
        return res.handle

    def run(self, line):
        cmd, _, rest = line.partition(" ")
        if cmd == "log":
            return "OK %d" % self.log(rest.split("|"))
        if cmd == "job":
            return "OK %d" % self.job(rest.split("|"))
        words = rest.split()
        if cmd == "exists":
            h = self.opened(int(words[0], 0))
            if h is None:
                return "OK 0"
            ops.close_object(self.c, h)
            return "OK 1"
        if cmd in ("rawtext", "u32"):
            h = self.opened(int(words[0], 0))
            if h is None:
                return "FAIL open"
            try:
                if cmd == "rawtext":
                    self.write(h, int(words[1], 0), ops.T_STRING, bytes.fromhex(words[2]))
                else:
                    self.u32(h, int(words[1], 0), words[2])
            finally:
                ops.close_object(self.c, h)
            return "OK"
        return "FAIL unknown command"


def main():
    s = Seeder(int(sys.argv[1]))
    print("READY", flush=True)
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line:
            continue
        try:
            answer = s.run(line)
        except Exception as e:  # one failed command must not end the seeder
            answer = "FAIL %s" % e
        print(answer, flush=True)


if __name__ == "__main__":
    main()
