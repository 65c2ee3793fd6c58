#!/usr/bin/python3
# Another client of the server, independent of the C++ client library: adds
# one contact to an address book over the object protocol.
#   addcontact.py PORT BOOK_ID FIRST LAST FAX
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tests", "peers",
                                "objclient"))
import ops  # noqa: E402
import wire  # noqa: E402


def main():
    port, book = int(sys.argv[1]), int(sys.argv[2], 0)
    first, last, fax = sys.argv[3:6]
    c = wire.Conn(port=port)
    res = ops.open_object(c, 1, 8, 0, 0, 255, 255)
    if not res.ok:
        print("open new contact: %r" % res)
        return 1
    h = res.handle
    oid = ops.get_id(c, h).id
    steps = [("parent", ops.set_parent(c, h, book))]
    for attr, text in ((3001, first), (3000, last), (3008, fax)):
        steps.append((attr, ops.write_attribute(c, h, attr, 0, ops.T_STRING,
                                                text.encode() + b"\0")))
    steps.append(("close", ops.close_object(c, h)))
    for what, r in steps:
        if not r.ok:
            print("%s: %r" % (what, r))
            return 1
    print("0x%08x" % oid)
    return 0


if __name__ == "__main__":
    sys.exit(main())
