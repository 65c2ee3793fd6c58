#!/usr/bin/python3
# The anchor of the address book window's benchmark: an independent client
# of the object protocol reading the display names of one book's contacts.
# For every line "go" on standard input it lists the book's children of
# class 8, reads first and last name of each, and prints the sorted names,
# one a line, then "END".
#   pyreader.py PORT BOOK_ID
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "peers",
                                "objclient"))
import ops  # noqa: E402
import wire  # noqa: E402


def names(c, book):
    res = ops.open_object(c, 2, 0x0A, book, 0, 1, 0)
    if not res.ok:
        raise RuntimeError("book not opened: %r" % res)
    h = res.handle
    e = ops.begin_enum(c, h, 1, 8).enum
    ids, _, _ = ops.enum_all(c, h, e, 240, 100000)
    ops.end_enum(c, h, e)
    ops.close_object(c, h)
    out = []
    for oid in ids:
        r = ops.read_mult(c, 0x11, oid, [ops.read_item(3001, 0, 48), ops.read_item(3000, 0, 48)])
        first, last = (ops.cstr(i["value"] or b"").decode("utf-8", "replace") for i in r.items)
        name = first + (" " if first and last else "") + last
        if name:
            out.append(name)
    out.sort()
    return out


def main():
    port, book = int(sys.argv[1]), int(sys.argv[2], 0)
    c = wire.Conn(port=port)
    for line in sys.stdin:
        if line.strip() != "go":
            break
        sys.stdout.write("".join(n + "\n" for n in names(c, book)) + "END\n")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
