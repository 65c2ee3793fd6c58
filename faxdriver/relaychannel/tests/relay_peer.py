#!/usr/bin/python3
"""Independent relay-channel peer for the tests.

Written from the request-packet and datagram tables: a 724-byte little-endian
request (size, reply tag, verb, image path 260, source path 260, name 64,
comment 64, origin 64) or an 8-byte error packet, framed as u16 L, u32
MessageID, payload and sent as one datagram to the slot's socket file
run/kvln-<port>.dgram.  The slot's port is looked up by name in the shared
table run/relayslots.tbl (six entries after a 48-byte head: u32 port, u32
server port, 256-byte name, i32 owner).

Usage: relay_peer.py send   (JSON job on stdin, one line per frame out)
       relay_peer.py decode HEXFILE  (prints the packet's fields as JSON)
"""
import json
import os
import socket
import struct
import sys

HEAD = 48
ENTRY = 268
PREFIX = "\\\\.\\mailslot\\"


def slot_port(run, name):
    try:
        with open(os.path.join(run, "relayslots.tbl"), "rb") as f:
            data = f.read()
    except OSError:
        return 0
    for i in range(6):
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


def decode(path):
    data = bytes.fromhex(open(path).read().strip())
    size, tag, verb = struct.unpack_from("<III", data, 0)

    def text(off, width):
        return data[off:off + width].split(b"\0", 1)[0].decode("latin-1")

    print(json.dumps({"size": size, "tag": tag, "verb": verb, "image": text(12, 260),
                      "source": text(272, 260), "name": text(532, 64),
                      "comment": text(596, 64), "origin": text(660, 64),
                      "length": len(data)}))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "send":
        sys.exit(send(json.load(sys.stdin)))
    sys.exit(decode(sys.argv[2]))
