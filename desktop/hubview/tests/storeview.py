#!/usr/bin/python3
"""Reads a user's folders and documents from the server with the independent
object-protocol client of tests/peers/objclient and prints one line each:

    FOLDER id parent depth type "name"
    DOC id folder pages "name" [POS user x y]...

Folders come depth first from the user object's folder children (depth 0
for the user's top-level folders), in the server's order; documents follow
their folder. A folder listed by its parent that can not be opened shows
type None and an empty name, without its contents. With --positions the per-user icon position (slot 0: two
little-endian i32 x, y) of each listed user is added, "-" when missing.
Exit status 0 when the user was read, 2 when the server could not be asked.

    storeview.py --port N --user ID [--positions U1,U2] [--host 127.0.0.1]"""

import argparse
import os
import struct
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "peers", "objclient"))

import ops  # noqa: E402
import wire  # noqa: E402

CLASS_CLIENT, CLASS_DOCUMENT, CLASS_USER, CLASS_FOLDER = 0x01, 0x03, 0x05, 0x06
ATTR_NAME, ATTR_PAGES, ATTR_FOLDER_TYPE = 1014, 1017, 4000
PER_USER_POSITION = 0xFFFF0000


def number(c, h, attr):
    res = ops.read_attribute(c, h, attr, 0, 4)
    if not res.ok or len(res.value) not in (1, 2, 4):
        return None
    return int.from_bytes(res.value, "little")


def text(c, h, attr):
    res = ops.read_attribute(c, h, attr, 0, 256)
    if not res.ok:
        return ""
    return ops.cstr(res.value).decode("utf-8", "replace")


def children(c, h, cls):
    en = ops.begin_enum(c, h, 1, cls)
    if not en.ok:
        return []
    ids = ops.enum_all(c, h, en.enum)[0]
    ops.end_enum(c, h, en.enum)
    return [i if isinstance(i, int) else i[0] for i in ids]


def position(c, h, user):
    res = ops.read_attribute(c, h, PER_USER_POSITION, user, 8)
    if not res.ok or len(res.value) != 8:
        return "-"
    return "%d %d" % struct.unpack("<ii", res.value)


def walk(c, folder, parent, depth, users, out):
    h = ops.open_object(c, 2, CLASS_FOLDER, folder, 0, 1, 0)
    if not h.ok:
        # Listed by its parent but not readable now (held by another client).
        out.append('FOLDER 0x%08x 0x%08x %d None ""' % (folder, parent, depth))
        return
    out.append('FOLDER 0x%08x 0x%08x %d %s "%s"' % (
        folder, parent, depth, number(c, h.handle, ATTR_FOLDER_TYPE), text(c, h.handle, ATTR_NAME)))
    docs = children(c, h.handle, CLASS_DOCUMENT)
    subs = children(c, h.handle, CLASS_FOLDER)
    ops.close_object(c, h.handle)
    for doc in docs:
        d = ops.open_object(c, 2, CLASS_DOCUMENT, doc, 0, 1, 0)
        if not d.ok:
            continue
        line = 'DOC 0x%08x 0x%08x %s "%s"' % (doc, folder, number(c, d.handle, ATTR_PAGES),
                                            text(c, d.handle, ATTR_NAME))
        for u in users:
            line += " POS 0x%08x %s" % (u, position(c, d.handle, u))
        ops.close_object(c, d.handle)
        out.append(line)
    for sub in subs:
        walk(c, sub, folder, depth + 1, users, out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--user", type=lambda s: int(s, 0), required=True)
    ap.add_argument("--positions", default="")
    args = ap.parse_args()
    users = [int(u, 0) for u in args.positions.split(",") if u]
    out = []
    try:
        c = wire.Conn(host=args.host, port=args.port, timeout=30.0)
        # An ordinary desktop client (client type 2).
        session = ops.open_object(c, 1, CLASS_CLIENT, 0, 0, 3, 0)
        ops.write_attribute(c, session.handle, 100, 0, 3, struct.pack("<I", 2))
        user = ops.open_object(c, 2, CLASS_USER, args.user, 0, 1, 0)
        if not user.ok:
            print("ERR user: status 0x%x" % user.status)
            return 2
        tops = children(c, user.handle, CLASS_FOLDER)
        ops.close_object(c, user.handle)
        for top in tops:
            walk(c, top, args.user, 0, users, out)
    except (OSError, ops.ProtocolError) as err:
        print("ERR %s" % err)
        return 2
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
