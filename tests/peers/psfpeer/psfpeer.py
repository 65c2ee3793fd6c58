#!/usr/bin/python3
"""Print-stream reader for tests.  `psfpeer.py dump FILE` prints one JSON object
per line: one per packet, one summary per page, and an {"error": ...} line at
the first fault (exit status 1).  See README.md beside this file."""

import argparse
import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import psfstream  # noqa: E402


def dump(data, out, allow_open=False):
    """Writes the dump of data to out; returns the exit status."""
    reader = psfstream.Reader(data, allow_open=allow_open)
    try:
        for rec in reader.records():
            out.write(json.dumps(rec, sort_keys=True) + "\n")
    except psfstream.StreamError as err:
        out.write(json.dumps(err.record(), sort_keys=True) + "\n")
        return 1
    return 0


def main(argv):
    parser = argparse.ArgumentParser(prog="psfpeer.py")
    sub = parser.add_subparsers(dest="cmd", required=True)
    d = sub.add_parser("dump", help="dump a print stream as JSON lines")
    d.add_argument("file", help="the stream; - reads stdin")
    d.add_argument("--allow-open", action="store_true",
                   help="a stream that ends inside a job or page is not an error")
    args = parser.parse_args(argv)
    if args.file == "-":
        data = sys.stdin.buffer.read()
    else:
        try:
            with open(args.file, "rb") as f:
                data = f.read()
        except OSError as err:
            sys.stdout.write(json.dumps({"error": "cannot read %s: %s" %
                                         (args.file, err.strerror)}) + "\n")
            return 2
    return dump(data, sys.stdout, args.allow_open)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
