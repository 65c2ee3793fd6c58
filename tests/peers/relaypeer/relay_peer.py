#!/usr/bin/python3
"""Independent relay-channel peer for the tests.

Written from the request-packet and datagram tables: a 724-byte little-endian
request (size, reply tag, verb, image path 260, source path 260, name 64,
comment 64, origin 64) or an 8-byte error packet, framed as u16 L, u32
MessageID, payload and sent as one datagram to the slot's socket file
run/kvln-<port>.dgram.  The slot's port is looked up by name in the shared
table run/relayslots.tbl: a 48-byte head (u32 magic, u32 size, the
process-shared robust mutex at 8), then six entries of u32 port, u32 server
port (0 for a slot), 256-byte name, i32 owner process.

Usage:
  relay_peer.py send            JSON job on stdin, one line per frame out
  relay_peer.py decode HEXFILE  the packet's fields as JSON
  relay_peer.py recv HOME SLOT [IDLE_S [fields]]
                                owns the slot: "PORT n", then one line per
                                datagram, "RECV size L id verb tag image"
                                (with "fields", a request's fields follow as
                                "FIELDS {json}"); ends when stdin closes or
                                after IDLE_S idle
  relay_peer.py holdlock HOME   takes the table's mutex, "LOCKED", waits
                                (the test kills it while it holds the lock)
"""
import ctypes
import json
import mmap
import os
import select
import socket
import struct
import sys

HEAD = 48
ENTRY = 268
ENTRIES = 6
MUTEX_AT = 8
PREFIX = "\\\\.\\mailslot\\"
EOWNERDEAD = 130

LIBC = ctypes.CDLL(None, use_errno=True)


def slot_port(run, name):
    try:
        with open(os.path.join(run, "relayslots.tbl"), "rb") as f:
            data = f.read()
    except OSError:
        return 0
    for i in range(ENTRIES):
        off = HEAD + i * ENTRY
        if off + ENTRY > len(data):
            break
        port, server = struct.unpack_from("<II", data, off)
        text = data[off + 8:off + 264].split(b"\0", 1)[0].decode("latin-1")
        if port and server == 0 and text.lower() == (PREFIX + name).lower():
            return port
    return 0


def field(text, width):
    raw = text.encode("latin-1")[:width - 1]
    return raw + b"\0" * (width - len(raw))


def packet(p):
    body = struct.pack("<III", 724, p.get("tag", 0), p.get("verb", 1))
    body += field(p.get("image", ""), 260) + field(p.get("source", ""), 260)
    body += field(p.get("name", ""), 64) + field(p.get("comment", ""), 64)
    body += field(p.get("origin", ""), 64)
    assert len(body) == 724
    return body


def frame(f):
    if "raw" in f:
        return bytes.fromhex(f["raw"])
    payload = b"\xee" * 8 if f.get("error") else packet(f.get("packet", {}))
    return struct.pack("<HI", len(payload) + 4, f.get("tick", 0)) + payload


def send(job):
    run = os.path.join(job["home"], "run")
    port = slot_port(run, job["slot"])
    if not port:
        print("NOSLOT", flush=True)
        return 1
    print("PORT %d" % port, flush=True)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    if job.get("from_port"):
        own = os.path.join(run, "kvln-%d.dgram" % job["from_port"])
        if os.path.exists(own):
            os.unlink(own)
        s.bind(own)
    else:
        s.bind("")  # an abstract name of its own
    dest = os.path.join(run, "kvln-%d.dgram" % port)
    rc = 0
    for f in job["frames"]:
        try:
            print("SENT %d" % s.sendto(frame(f), dest), flush=True)
        except OSError as e:
            print("ERR %d" % e.errno, flush=True)
            rc = 2
    if job.get("from_port"):
        os.unlink(os.path.join(run, "kvln-%d.dgram" % job["from_port"]))
    return rc


def fields(data):
    size, tag, verb = struct.unpack_from("<III", data, 0)

    def text(off, width):
        return data[off:off + width].split(b"\0", 1)[0].decode("latin-1")

    return {"size": size, "tag": tag, "verb": verb, "image": text(12, 260),
            "source": text(272, 260), "name": text(532, 64),
            "comment": text(596, 64), "origin": text(660, 64),
            "length": len(data)}


def decode(path):
    print(json.dumps(fields(bytes.fromhex(open(path).read().strip()))))
    return 0


class Table:
    """The shared slot table, mapped, with its mutex taken through libc."""

    def __init__(self, run):
        self.fd = os.open(os.path.join(run, "relayslots.tbl"), os.O_RDWR)
        self.map = mmap.mmap(self.fd, HEAD + ENTRIES * ENTRY)
        self.raw = (ctypes.c_char * len(self.map)).from_buffer(self.map)
        self.mutex = ctypes.c_void_p(ctypes.addressof(self.raw) + MUTEX_AT)

    def lock(self):
        rc = LIBC.pthread_mutex_lock(self.mutex)
        if rc == EOWNERDEAD:
            LIBC.pthread_mutex_consistent(self.mutex)
            rc = 0
        if rc != 0:
            raise OSError(rc, "pthread_mutex_lock")

    def unlock(self):
        LIBC.pthread_mutex_unlock(self.mutex)

    def add(self, port, name):
        self.lock()
        try:
            for i in range(ENTRIES):
                off = HEAD + i * ENTRY
                if struct.unpack_from("<I", self.map, off)[0] == 0:
                    raw = name.encode("latin-1")[:255]
                    self.map[off:off + ENTRY] = struct.pack(
                        "<II256si", port, 0, raw, os.getpid())
                    return True
            return False
        finally:
            self.unlock()

    def remove(self, port):
        self.lock()
        try:
            for i in range(ENTRIES):
                off = HEAD + i * ENTRY
                if struct.unpack_from("<I", self.map, off)[0] == port:
                    self.map[off:off + ENTRY] = b"\0" * ENTRY
        finally:
            self.unlock()


def recv(home, name, idle, with_fields=False):
    run = os.path.join(home, "run")
    table = Table(run)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    port = 0
    for candidate in range(52000 + os.getpid() % 4000, 60000):
        path = os.path.join(run, "kvln-%d.dgram" % candidate)
        if os.path.exists(path):
            continue
        s.bind(path)
        port = candidate
        break
    if not port or not table.add(port, PREFIX + name):
        print("NOSLOT", flush=True)
        return 1
    print("PORT %d" % port, flush=True)
    try:
        while True:
            ready, _, _ = select.select([s, sys.stdin], [], [], idle)
            if not ready:
                print("IDLE", flush=True)
                break
            if sys.stdin in ready and not os.read(sys.stdin.fileno(), 4096):
                break
            if s in ready:
                data = s.recv(65536)
                size = len(data)
                length = struct.unpack_from("<H", data, 0)[0] if size >= 2 else 0
                mid = struct.unpack_from("<I", data, 2)[0] if size >= 6 else 0
                payload = data[6:]
                verb = tag = 0
                image = ""
                if len(payload) >= 724:
                    f = fields(payload)
                    verb, tag, image = f["verb"], f["tag"], f["image"]
                print("RECV %d %d %X %d %X %s" % (size, length, mid, verb, tag, image),
                      flush=True)
                if with_fields and len(payload) >= 724:
                    print("FIELDS " + json.dumps(fields(payload)), flush=True)
    finally:
        table.remove(port)
        os.unlink(os.path.join(run, "kvln-%d.dgram" % port))
    return 0


def holdlock(home):
    table = Table(os.path.join(home, "run"))
    table.lock()
    print("LOCKED", flush=True)
    while True:
        select.select([], [], [], 3600)


if __name__ == "__main__":
    if sys.argv[1] == "send":
        sys.exit(send(json.load(sys.stdin)))
    if sys.argv[1] == "recv":
        sys.exit(recv(sys.argv[2], sys.argv[3],
                      float(sys.argv[4]) if len(sys.argv) > 4 else 120.0,
                      len(sys.argv) > 5 and sys.argv[5] == "fields"))
    if sys.argv[1] == "holdlock":
        sys.exit(holdlock(sys.argv[2]))
    sys.exit(decode(sys.argv[2]))
