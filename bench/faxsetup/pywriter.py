#!/usr/bin/python3
# The anchor of the fax setup benchmark: an independent client of the object
# protocol writing a list of device data items to one device object. The
# list file holds one item a line: "ID INDEX TYPE HEX". For every line "go"
# on standard input it opens the device object, writes every item in order,
# closes it and prints "END" (or "ERR ..." at the first refused write).
#   pywriter.py PORT DEVICE_ID LIST_FILE
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "peers",
                                "objclient"))
import ops  # noqa: E402
import wire  # noqa: E402

OBJ_CLASS_DEVICE = 0x0E


def load(path):
    items = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 4:
                items.append((int(parts[0]), int(parts[1]), int(parts[2]),
                              bytes.fromhex(parts[3])))
    return items


def write_all(c, device, items):
    res = ops.open_object(c, 2, OBJ_CLASS_DEVICE, device, 0, 3, 0)
    if not res.ok:
        return "ERR open %r" % res
    h = res.handle
    for attr, index, vtype, value in items:
        r = ops.write_attribute(c, h, attr, index, vtype, value)
        if not r.ok:
            ops.close_object(c, h)
            return "ERR write %d[%d] %r" % (attr, index, r)
    ops.close_object(c, h)
    return "END"


def main():
    port, device, path = int(sys.argv[1]), int(sys.argv[2], 0), sys.argv[3]
    items = load(path)
    c = wire.Conn(port=port)
    for line in sys.stdin:
        if line.strip() != "go":
            break
        sys.stdout.write(write_all(c, device, items) + "\n")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
