"""Command line of the object-protocol responder."""

import argparse
import sys
import threading

from .control import Control, parse_fault
from .faults import KINDS, Faults
from .output import Output
from .responder import Options, Responder
from .server import Server


def parse(argv):
    p = argparse.ArgumentParser(prog="objpeer.py",
                                description="Object-protocol responder for tests.")
    p.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1 (0 = free)")
    p.add_argument("--probe", action="store_true",
                   help="also answer the UDP probe on the same port number")
    p.add_argument("--max-payload", type=int, default=4096,
                   help="receive buffer and largest reply per connection")
    p.add_argument("--server-mode", type=int, default=1, help="attribute 6011, probe digit")
    p.add_argument("--conflict", choices=["session", "address", "always"], default="address",
                   help="who may share conflicting opens (default: one client word, as the "
                        "server; see README)")
    p.add_argument("--job-polls", type=int, default=0,
                   help="polls that answer 'running' before a server job's outcome")
    p.add_argument("--host-name", default="ORVPEER", help="name of server-list entry 0")
    p.add_argument("--server", action="append", default=[], metavar="NAME=IP:PORT",
                   help="server-list entry from index 1 on (repeatable)")
    p.add_argument("--user", action="append", default=[], metavar="NAME:TYPE",
                   help="network user for server modes 2 and 3 (repeatable)")
    p.add_argument("--version-text", default="Orvella object peer 1.0",
                   help="attribute 6000 of the server object")
    p.add_argument("--data-dir", default=None,
                   help="folder for attribute 6506 data files (off when not given)")
    p.add_argument("--empty", action="store_true", help="start without the well-known objects")
    p.add_argument("--fault", action="append", default=[],
                   help="arm a fault at start, e.g. 'delay 500 op=6' (repeatable)")
    p.add_argument("--trace", default=None, help="file that gets a line per request and reply")
    p.add_argument("--idle", type=float, default=120.0, help="seconds without activity")
    p.add_argument("--keep-on-eof", action="store_true", help="keep running when stdin ends")
    args = p.parse_args(argv)
    opts = Options()
    opts.conflict = args.conflict
    opts.job_polls = args.job_polls
    opts.max_payload = max(64, min(args.max_payload, 0xFFFF))
    opts.server_mode = args.server_mode
    opts.host_name = args.host_name
    opts.version = args.version_text
    opts.data_dir = args.data_dir
    opts.seed = not args.empty
    for item in args.server:
        name, addr = item.split("=", 1)
        ip, port = addr.split(":", 1)
        opts.servers.append((name, ip, int(port)))
    for item in args.user:
        name, utype = item.rsplit(":", 1)
        opts.users.append((name, int(utype, 0)))
    for item in args.fault:
        if item.split()[0] not in KINDS:
            p.error("unknown fault %s" % item)
    return args, opts


def main(argv):
    args, opts = parse(argv)
    out = Output(args.trace)
    faults = Faults()
    for item in args.fault:
        faults.arm(parse_fault(item.split()))
    responder = Responder(opts)
    server = Server(responder, faults, out, args.idle)
    control = Control(server, responder, faults)
    try:
        server.listen(args.port, args.probe)
    except OSError as e:
        out.line("ERROR %s" % e)
        out.close()
        return 1

    def read_stdin():
        for line in sys.stdin:
            server.touch()
            answer = control.handle(line.strip())
            if answer is not None:
                out.line(answer)
            if server.stop.is_set():
                return
        if not args.keep_on_eof:
            server.stop.set()

    threading.Thread(target=read_stdin, daemon=True).start()
    server.stop.wait()
    server.drop_all()
    out.close()
    return 0
