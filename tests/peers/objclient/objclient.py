#!/usr/bin/python3
"""Independent client of the object protocol (KVLN frames, 16-byte packet
header, opcodes 3 to 42), written from the protocol tables.

Library: `wire` (frames, header, connection), `ops` (one builder and reply
parser per opcode), `report` (check lines). Command line:

    objclient.py run --port N [--host 127.0.0.1 | --unix PATH] [--scenario NAME|all]...
                     [--user-id ID] [--timeout S] [--trace FILE]
    objclient.py list

`run` prints one line per check ("PASS opcode 21 ..." / "FAIL ...") and a last
line "N passed, M failed"; the exit status is 1 when a check failed."""

import argparse
import os
import sys
import traceback

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import badinput  # noqa: E402  (registers the bad-input scenarios)
import ops  # noqa: E402
import report  # noqa: E402
import scenarios  # noqa: E402
import wire  # noqa: E402

__all__ = ["wire", "ops", "report", "scenarios", "badinput", "run", "main"]

OPCODES = set(range(3, 43))


def names():
    return [name for name, _ in scenarios.SCENARIOS]


def run(ctx, wanted):
    table = dict(scenarios.SCENARIOS)
    chosen = names() if "all" in wanted else wanted
    rep = ctx.report
    for name in chosen:
        fn = table.get(name)
        if fn is None:
            rep.check(False, "scenario", name, "no such scenario")
            continue
        rep.line("# scenario %s" % name)
        try:
            fn(ctx)
        except Exception as err:  # a broken reply or connection ends the scenario
            rep.check(False, "scenario", name, "stopped: %s: %s" % (type(err).__name__, err))
            if os.environ.get("OBJCLIENT_TRACE"):
                traceback.print_exc()
        finally:
            ctx.close_all()
    if "all" in wanted:
        missing = sorted(OPCODES - rep.covered)
        rep.check(not missing, "coverage", "every opcode 3 to 42 was checked",
                  "missing %s" % missing)
    rep.summary()
    return 1 if rep.failed else 0


def main(argv):
    ap = argparse.ArgumentParser(prog="objclient.py")
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("run", help="run scenarios against a server")
    r.add_argument("--host", default="127.0.0.1")
    r.add_argument("--port", type=int)
    r.add_argument("--unix", help="path of the server's Unix stream socket (server mode 0)")
    r.add_argument("--scenario", action="append", default=[],
                   help="scenario name or all (repeatable; default all)")
    r.add_argument("--user-id", type=lambda s: int(s, 0), default=0x05000000,
                   help="user id for the login records (default 0x05000000)")
    r.add_argument("--timeout", type=float, default=30.0, help="reply wait in seconds")
    r.add_argument("--trace", help="append every request and reply (hex) to this file")
    sub.add_parser("list", help="list the scenarios")
    args = ap.parse_args(argv)
    if args.cmd == "list":
        for name in names():
            print(name)
        return 0
    if not args.port and not args.unix:
        ap.error("run needs --port or --unix")
    trace = open(args.trace, "a") if args.trace else None
    try:
        ctx = report.Context(args.host, args.port, args.unix, report.Report(), args.user_id,
                             args.timeout, trace)
        return run(ctx, args.scenario or ["all"])
    finally:
        if trace:
            trace.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
