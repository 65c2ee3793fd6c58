#!/usr/bin/python3
"""Reads the server's device objects (class 14 under the root) with the
independent object-protocol client of tests/peers/objclient, and prints one
line per device object:

    DEVICE id=0x0e000001 type=14 name="Vantor XD-RM ..." errors=0x9 activity=0x0

(a missing attribute prints as -). Exit status 0 when at least one device
object was read, 1 when none, 2 when the server could not be asked.

    device_object.py --port N [--host 127.0.0.1]"""

import argparse
import os
import struct
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "peers", "objclient"))

import ops  # noqa: E402
import wire  # noqa: E402

ROOT = 0xFF000000
CLASS_CLIENT, CLASS_DEVICE, CLASS_ROOT = 0x01, 0x0E, 0xFF


def number(c, h, attr):
    res = ops.read_attribute(c, h, attr, 0, 4)
    if not res.ok or len(res.value) not in (1, 2, 4):
        return None
    return int.from_bytes(res.value, "little")


def text(c, h, attr):
    res = ops.read_attribute(c, h, attr, 0, 256)
    if not res.ok:
        return None
    return ops.cstr(res.value).decode("latin-1")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--host", default="127.0.0.1")
    args = ap.parse_args()
    try:
        c = wire.Conn(host=args.host, port=args.port, timeout=20.0)
        # An ordinary desktop client (client type 2).
        session = ops.open_object(c, 1, CLASS_CLIENT, 0, 0, 3, 0)
        ops.write_attribute(c, session.handle, 100, 0, 3, struct.pack("<I", 2))
        root = ops.open_object(c, 2, CLASS_ROOT, ROOT, 0, 1, 0)
        if not root.ok:
            print("ERR root: status 0x%x" % root.status)
            return 2
        en = ops.begin_enum(c, root.handle, 1, CLASS_DEVICE)
        ids = ops.enum_all(c, root.handle, en.enum)[0] if en.ok else []
    except (OSError, ops.ProtocolError) as err:
        print("ERR %s" % err)
        return 2
    found = 0
    for oid in ids:
        oid = oid if isinstance(oid, int) else oid[0]
        dev = ops.open_object(c, 2, CLASS_DEVICE, oid, 0, 1, 0)
        if not dev.ok:
            continue
        values = [number(c, dev.handle, 1045), text(c, dev.handle, 1014),
                  number(c, dev.handle, 1036), number(c, dev.handle, 1033)]
        shown = ["-" if v is None else v for v in values]
        print('DEVICE id=0x%08x type=%s name="%s" errors=%s activity=%s' % (
            oid, shown[0], shown[1],
            shown[2] if shown[2] == "-" else "0x%x" % shown[2],
            shown[3] if shown[3] == "-" else "0x%x" % shown[3]))
        ops.close_object(c, dev.handle)
        found += 1
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main())
