#!/usr/bin/python3
"""Reads fax log entries through the independent object-protocol client, as
the fax log does when it opens sorted by date.

Usage: logreader.py PORT. Each stdin line holds the entry ids (decimal,
space-separated); for each line every entry's record is read with one
multi-attribute request and the ids are printed back on one line, oldest
first (stable for equal dates).
"""

import os
import struct
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "peers", "objclient"))

import ops  # noqa: E402
import wire  # noqa: E402

OPEN_BY_ID_AND_CLOSE = 0x11
# The attributes of one log entry record and their buffer sizes.
FIELDS = [(5000, 4), (1000, 4), (200, 4), (1001, 4), (1002, 4), (1017, 4), (1018, 4),
          (1014, 48), (1043, 256), (1015, 48), (1026, 4), (1304, 48), (1305, 48),
          (1300, 32), (1306, 32), (1310, 48), (1311, 48), (1312, 32), (1301, 48),
          (1025, 256), (1313, 256), (1315, 32), (1303, 4), (1318, 4), (1008, 16)]
ITEMS = [ops.read_item(a, 0, n) for a, n in FIELDS]


def date_key(value):
    if not value or len(value) < 16:
        return (0,)
    y, mo, d, h, mi, s = struct.unpack_from("<6H", value, 0)
    return (y, mo, d, h, mi, s) if mo else (0,)


def main():
    c = wire.Conn(port=int(sys.argv[1]), timeout=60.0)
    for line in sys.stdin:
        ids = [int(t) for t in line.split()]
        keyed = []
        for oid in ids:
            res = ops.read_mult(c, OPEN_BY_ID_AND_CLOSE, oid, ITEMS)
            date = None
            for item in res.items:
                if item["attr"] == 1008:
                    date = item["value"]
            keyed.append((date_key(date), oid))
        keyed.sort(key=lambda k: k[0])
        print(" ".join(str(oid) for _, oid in keyed), flush=True)


if __name__ == "__main__":
    main()
