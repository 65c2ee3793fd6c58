#!/usr/bin/python3
"""Cross-check of the Python codec and the C++ codec (through
indexcodec_adapter) on random messages in both directions:

1. messages made here are built by the C++ builder from their item tokens and
   must give the same bytes; the C++ reader must read those bytes back into
   the same tokens;
2. messages made by the C++ side (random values in every message shape) are
   decoded here, must give the same tokens, and must encode back to the same
   bytes.

Usage: crosscheck.py ADAPTER [--count 1000] [--seed 2201]"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import codec  # noqa: E402
import randmsg  # noqa: E402
import schema  # noqa: E402
from wire import DecodeError  # noqa: E402


def run(adapter, args, lines):
    proc = subprocess.run([adapter] + args, input=("\n".join(lines) + "\n").encode(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    out = proc.stdout.decode().splitlines()
    if proc.stderr:
        sys.stderr.write(proc.stderr.decode())
    return proc.returncode, out


class Report:
    def __init__(self):
        self.faults = 0

    def fault(self, text):
        self.faults += 1
        if self.faults <= 10:
            print("MISMATCH " + text[:2000])


def short(text):
    return text if len(text) < 300 else text[:300] + "...(%d chars)" % len(text)


def python_to_cpp(adapter, seed, count, report):
    gen = randmsg.Gen(seed)
    msgs = [gen.message() for _ in range(count)]
    tokens = [codec.items(m) for m in msgs]
    want_hex = [codec.encode(m).hex() for m in msgs]
    code, got_hex = run(adapter, ["encode"], [" ".join(t) for t in tokens])
    if code != 0 or len(got_hex) != count:
        report.fault("encode: exit %d, %d of %d lines" % (code, len(got_hex), count))
    for m, want, got in zip(msgs, want_hex, got_hex):
        if want != got:
            report.fault("C++ bytes of %s %d: want %s got %s" % (m["dir"], m["op"], short(want),
                                                              short(got)))
    lines = []
    for t, h in zip(tokens, want_hex):
        kinds = "".join(tok[0] for tok in t[2:]) or "-"
        lines.append("%s %s" % (h, kinds))
    code, got_tokens = run(adapter, ["decode"], lines)
    if code != 0 or len(got_tokens) != count:
        report.fault("decode: exit %d, %d of %d lines" % (code, len(got_tokens), count))
    for m, t, got in zip(msgs, tokens, got_tokens):
        if " ".join(t) != got:
            report.fault("C++ reading of %s %d: want %s got %s" % (m["dir"], m["op"],
                                                                short(" ".join(t)), short(got)))
    return {(m["dir"], m["op"]) for m in msgs}


def cpp_to_python(adapter, seed, count, report):
    code, lines = run(adapter, ["gen", str(seed), str(count)], codec.templates())
    if code != 0 or len(lines) != count:
        report.fault("gen: exit %d, %d of %d lines" % (code, len(lines), count))
    seen = set()
    for line in lines:
        parts = line.split(" ")
        if len(parts) < 5:
            report.fault("gen line: " + short(line))
            continue
        direction, op, hexdata, cpp_tokens = parts[0], int(parts[1]), parts[2], parts[3:]
        seen.add((direction, op))
        data = bytes.fromhex(hexdata)
        try:
            msg = codec.decode(direction, data, op)
        except DecodeError as err:
            report.fault("Python cannot decode C++ %s %d (%s): %s" % (direction, op, err,
                                                                     short(hexdata)))
            continue
        mine = codec.items(msg)
        if mine != cpp_tokens:
            report.fault("Python reading of C++ %s %d: C++ %s, Python %s" % (
                direction, op, short(" ".join(cpp_tokens)), short(" ".join(mine))))
        if codec.encode(msg) != data:
            report.fault("Python re-encoding of C++ %s %d differs" % (direction, op))
    return seen


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("adapter")
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=2201)
    args = parser.parse_args()
    report = Report()
    seen1 = python_to_cpp(args.adapter, args.seed, args.count, report)
    seen2 = cpp_to_python(args.adapter, args.seed + 1, args.count, report)
    every = {("request", op) for op in schema.REQUEST_OPCODES} | \
        {("reply", op) for op in schema.REPLY_OPCODES}
    for name, seen in (("Python-made", seen1), ("C++-made", seen2)):
        missing = every - seen
        if args.count >= 1000 and missing:
            report.fault("%s messages never had %s" % (name, sorted(missing)))
    print("%d messages each way, %d mismatches" % (args.count, report.faults))
    return 1 if report.faults else 0


if __name__ == "__main__":
    sys.exit(main())
