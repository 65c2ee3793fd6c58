"""Reads a compound file with olefile, strictly, and prints one line per
element: kind, path, size and the SHA-256 of a stream's content. Checks the
red-black properties and the name order of every sibling tree and prints
RB-OK or RB-BAD.

Usage: ole_dump.py FILE            dump
       ole_dump.py FILE --write PATH HEX   overwrite a stream (same size)
"""
import hashlib
import sys

import olefile

RED = 0  # colour byte of a red directory entry


def rb_ok(ole):
    entries = ole.direntries

    def black_height(sid, parent_red):
        if sid == olefile.NOSTREAM:
            return 1
        e = entries[sid]
        red = e.color == RED
        if red and parent_red:
            return -1
        left = black_height(e.sid_left, red)
        right = black_height(e.sid_right, red)
        if left < 0 or right < 0 or left != right:
            return -1
        return left + (0 if red else 1)

    def key(name):
        # The format's order: shorter names first, then the upper-cased
        # characters (simple one-to-one upper-casing only).
        up = []
        for c in name:
            u = c.upper()
            up.append(ord(u) if len(u) == 1 else ord(c))
        return (len(name), up)

    def in_order(sid, out):
        # Iterative, so that long sibling chains cannot exhaust the stack.
        stack = []
        while stack or sid != olefile.NOSTREAM:
            while sid != olefile.NOSTREAM:
                stack.append(sid)
                sid = entries[sid].sid_left
            sid = stack.pop()
            out.append(entries[sid].name)
            sid = entries[sid].sid_right

    for e in entries:
        if e is None or e.entry_type not in (olefile.STGTY_STORAGE, olefile.STGTY_ROOT):
            continue
        if e.sid_child != olefile.NOSTREAM:
            if entries[e.sid_child].color == RED:
                return False
            if black_height(e.sid_child, False) < 0:
                return False
            # A reader searches the siblings as a binary tree: an in-order
            # walk must give strictly ascending names.
            names = []
            in_order(e.sid_child, names)
            keys = [key(n) for n in names]
            if any(a >= b for a, b in zip(keys, keys[1:])):
                return False
    return True


def main():
    path = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == "--write":
        ole = olefile.OleFileIO(path, write_mode=True)
        ole.write_stream(sys.argv[3], bytes.fromhex(sys.argv[4]))
        ole.close()
        return
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    for name in sorted("/".join(p) for p in ole.listdir(streams=True, storages=True)):
        if ole.get_type(name) == olefile.STGTY_STREAM:
            data = ole.openstream(name).read()
            print("f", name, len(data), hashlib.sha256(data).hexdigest())
        else:
            print("d", name)
    print("RB-OK" if rb_ok(ole) else "RB-BAD")
    ole.close()


if __name__ == "__main__":
    main()
