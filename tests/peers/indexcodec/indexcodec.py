#!/usr/bin/python3
"""Indexing message codec for tests: random messages, JSON to bytes and bytes
to JSON.  Commands and line formats are described in README.md beside this
file."""

import argparse
import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import codec  # noqa: E402
import randmsg  # noqa: E402
from wire import DecodeError  # noqa: E402


def dumps(obj):
    return json.dumps(obj, sort_keys=True, ensure_ascii=True)


def cmd_gen(args, out):
    gen = randmsg.Gen(args.seed)
    for _ in range(args.count):
        msg = gen.message()
        line = dict(msg)
        line["hex"] = codec.encode(msg).hex()
        out.write(dumps(line) + "\n")
    return 0


def cmd_encode(args, inp, out):
    failed = 0
    for number, line in enumerate(inp, 1):
        if not line.strip():
            continue
        try:
            msg = json.loads(line)
            msg.pop("hex", None)
            data = codec.encode(msg)
        except (ValueError, KeyError, TypeError) as err:
            out.write(dumps({"error": "line %d: %s" % (number, err)}) + "\n")
            failed = 1
            continue
        if args.hex_only:
            out.write(data.hex() + "\n")
        else:
            out.write("%s %d %s\n" % (msg["dir"], msg["op"], data.hex()))
    return failed


def parse_hex_line(line):
    """DIR [OP] HEX -> (direction, expected opcode or None, bytes)."""
    parts = line.split()
    if len(parts) == 2:
        direction, hexdata, op = parts[0], parts[1], None
    elif len(parts) == 3:
        direction, op, hexdata = parts[0], int(parts[1], 0), parts[2]
    else:
        raise ValueError("expected DIR [OP] HEX")
    if direction not in ("request", "reply"):
        raise ValueError("direction must be request or reply")
    return direction, op, bytes.fromhex(hexdata)


def cmd_decode(args, inp, out):
    failed = 0
    for number, line in enumerate(inp, 1):
        if not line.strip():
            continue
        try:
            direction, op, data = parse_hex_line(line)
            msg = codec.decode(direction, data, op)
        except DecodeError as err:
            out.write(dumps({"error": "line %d: %s" % (number, err), "status": err.status}) + "\n")
            failed = 1
            continue
        except ValueError as err:
            out.write(dumps({"error": "line %d: %s" % (number, err)}) + "\n")
            failed = 1
            continue
        out.write(dumps(msg) + "\n")
    return failed


def cmd_items(args, inp, out):
    for line in inp:
        if line.strip():
            msg = json.loads(line)
            out.write(" ".join(codec.items(msg)) + "\n")
    return 0


def main(argv):
    parser = argparse.ArgumentParser(prog="indexcodec.py")
    sub = parser.add_subparsers(dest="cmd", required=True)
    g = sub.add_parser("gen", help="random messages as JSON lines with their hex")
    g.add_argument("--seed", type=int, default=1)
    g.add_argument("--count", type=int, default=100)
    e = sub.add_parser("encode", help="JSON lines in, DIR OP HEX lines out")
    e.add_argument("--hex-only", action="store_true")
    sub.add_parser("decode", help="DIR [OP] HEX lines in, JSON lines out")
    sub.add_parser("items", help="JSON lines in, item token lines out")
    sub.add_parser("templates", help="message shapes for the C++ adapter's generator")
    args = parser.parse_args(argv)
    out = sys.stdout
    if args.cmd == "gen":
        return cmd_gen(args, out)
    if args.cmd == "encode":
        return cmd_encode(args, sys.stdin, out)
    if args.cmd == "decode":
        return cmd_decode(args, sys.stdin, out)
    if args.cmd == "items":
        return cmd_items(args, sys.stdin, out)
    for line in codec.templates():
        out.write(line + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
