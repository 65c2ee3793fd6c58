#!/usr/bin/python3
"""Writes device and job objects of a running document server for the status
monitor's tests, through the independent object-protocol client.

Reads one command a line on stdin and answers one line ("OK ..." or
"FAIL ..."):
  device                      new device object "MFD" of type 5 under the root,
                              attached as a device (6005); answers its id
  unlist ID                   removes ID from the server object's 6005
  job NAME                    new job object (class 3) named NAME; answers its id
  jobin PARENT NAME           new job object named NAME filed under PARENT
  delete ID                   deletes the object
  readall ID N                reads N times what the status monitor reads of device
                              ID for one refresh; answers "OK flags page remote"
  user NAME                   new user object (class 5) with network name NAME
  login ID                    logs user ID in on a registration of its own
  set ID ATTR INDEX TYPE HEX  writes an attribute (TYPE 1 byte .. 5 record)
  u32 ID ATTR INDEX N         writes a u32
  text ID ATTR INDEX TEXT     writes a zero-terminated text (rest of the line)
  del ID ATTR INDEX           deletes an attribute instance
  get ID ATTR INDEX           reads an attribute; answers its bytes in hex
  logins                      the users logged in (instances of the server
                              object's 6004): answers their ids
"""

import os
import struct
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "peers", "objclient"))

import ops  # noqa: E402
import wire  # noqa: E402

ROOT = 0xFF000000
CLASS_DEVICE = 14
CLASS_JOB = 3


class Writer:
    def __init__(self, port):
        self.c = wire.Conn(port=port, timeout=30.0)
        res = ops.open_object(self.c, 1, 2, 0, 0, 3, 0)
        if not res.ok:
            raise RuntimeError("server object: 0x%x" % res.status)
        self.server = res.handle
        self.logins = []

    def handle(self, oid):
        res = ops.open_object(self.c, 2, 4, oid, 0, 15, 0)
        if not res.ok:
            raise RuntimeError("open 0x%08x: 0x%x" % (oid, res.status))
        return res.handle

    def create(self, cls, name, parent):
        res = ops.open_object(self.c, 1, cls, 0, 0, 15, 0)
        if not res.ok:
            raise RuntimeError("create class %d: 0x%x" % (cls, res.status))
        h = res.handle
        oid = ops.get_id(self.c, h).id
        ops.write_attribute(self.c, h, 1014, 0, ops.T_STRING, name.encode() + b"\0")
        if parent:
            st = ops.set_parent(self.c, h, parent).status
            if st:
                raise RuntimeError("parent: 0x%x" % st)
        return h, oid

    def read_all(self, oid, times):
        answer = "FAIL"
        for _ in range(times):
            h = self.handle(oid)
            c = self.c
            u32 = lambda attr, i=0: ops.read_attribute(c, h, attr, i, 8)
            u32(1045)
            ops.read_attribute(c, h, 1014, 0, 48)
            ops.read_attribute(c, self.server, 6005, oid, 256)
            ops.read_attribute(c, h, 6504, 0, 16)
            u32(6503)
            u32(1036)
            e = ops.begin_enum(c, h, 2, 0, 4, 1034, 0)
            trays = []
            if e.ok:
                keys, _, _ = ops.enum_all(c, h, e.enum)
                ops.end_enum(c, h, e.enum)
                trays = [k[2] for k in keys]
            for t in trays:
                u32(1034, t)
            flags = struct.unpack("<I", bytes(u32(1033).value))[0]
            rec = bytes(ops.read_attribute(c, h, 6505, 0, 76).value)
            ops.close_object(c, h)
            page = struct.unpack_from("<I", rec, 8)[0]
            remote = rec[12:44].split(b"\0")[0].decode()
            answer = "OK %d %d %s" % (flags, page, remote)
        return answer

    def run(self, words, rest, line):
        cmd = words[0]
        if cmd == "device":
            h, oid = self.create(CLASS_DEVICE, "MFD", ROOT)
            # What the client API checks of a listed device, then a type of
            # the installed model, all before the device is attached.
            ops.write_attribute(self.c, h, 1029, 0, ops.T_RECORD, bytes(range(1, 19)))
            ops.write_attribute(self.c, h, 1045, 0, ops.T_DWORD, struct.pack("<I", 5))
            ops.close_object(self.c, h)
            # Attached as the device side attaches it: a client registration
            # of type 1 (device) whose login record is the device's id.
            res = ops.open_object(self.c, 1, 1, 0, 0, 3, 0)
            if not res.ok:
                return "FAIL registration 0x%x" % res.status
            self.registration = res.handle
            ops.write_attribute(self.c, res.handle, 100, 0, ops.T_DWORD, struct.pack("<I", 1))
            st = ops.write_attribute(self.c, res.handle, 6005, oid, ops.T_DWORD,
                                     struct.pack("<I", oid)).status
            return "OK %d" % oid if st == 0 else "FAIL 6005 0x%x" % st
        if cmd == "unlist":
            oid = int(words[1], 0)
            st = ops.write_attribute(self.c, self.registration, 6005, oid, ops.T_DWORD,
                                     struct.pack("<I", oid), op=3).status
            return "OK" if st == 0 else "FAIL 0x%x" % st
        if cmd == "readall":
            return self.read_all(int(words[1], 0), int(words[2]))
        if cmd == "jobin":
            h, oid = self.create(CLASS_JOB, line.split(" ", 2)[2], int(words[1], 0))
            ops.close_object(self.c, h)
            return "OK %d" % oid
        if cmd == "delete":
            h = self.handle(int(words[1], 0))
            st = ops.delete_object(self.c, h).status
            return "OK" if st == 0 else "FAIL 0x%x" % st
        if cmd == "user":
            h, oid = self.create(5, words[1], ROOT)
            ops.write_attribute(self.c, h, 2000, 0, ops.T_STRING, words[1].encode() + b"\0")
            ops.close_object(self.c, h)
            return "OK %d" % oid
        if cmd == "login":
            oid = int(words[1], 0)
            res = ops.open_object(self.c, 1, 1, 0, 0, 3, 0)
            if not res.ok:
                return "FAIL registration 0x%x" % res.status
            self.logins.append(res.handle)
            ops.write_attribute(self.c, res.handle, 100, 0, ops.T_DWORD, struct.pack("<I", 2))
            st = ops.write_attribute(self.c, res.handle, 6004, oid, ops.T_DWORD,
                                     struct.pack("<I", oid)).status
            return "OK" if st == 0 else "FAIL 6004 0x%x" % st
        if cmd == "logins":
            res = ops.begin_enum(self.c, self.server, 2, 0, 4, 6004, 0)
            if not res.ok:
                return "FAIL enum 0x%x" % res.status
            try:
                keys, _, last = ops.enum_all(self.c, self.server, res.enum, 12 * 20)
            finally:
                ops.end_enum(self.c, self.server, res.enum)
            if not last.ok:
                return "FAIL read 0x%x" % last.status
            return " ".join(["OK"] + [str(k[2]) for k in keys])
        if cmd == "job":
            h, oid = self.create(CLASS_JOB, line.split(" ", 1)[1] if rest else "Job", 0)
            ops.close_object(self.c, h)
            return "OK %d" % oid
        oid, attr, index = int(words[1], 0), int(words[2], 0), int(words[3], 0)
        # Each change on its own open: closing the object lets its event fire.
        h = self.handle(oid)
        try:
            return self.change(cmd, words, rest, h, attr, index)
        finally:
            ops.close_object(self.c, h)

    def change(self, cmd, words, rest, h, attr, index):
        if cmd == "set":
            res = ops.write_attribute(self.c, h, attr, index, int(words[4]), bytes.fromhex(words[5]))
        elif cmd == "u32":
            res = ops.write_attribute(self.c, h, attr, index, ops.T_DWORD,
                                      struct.pack("<I", int(words[4], 0) & 0xFFFFFFFF))
        elif cmd == "text":
            res = ops.write_attribute(self.c, h, attr, index, ops.T_STRING,
                                      rest[3].encode() + b"\0")
        elif cmd == "del":
            res = ops.delete_attribute(self.c, h, attr, index)
        elif cmd == "get":
            res = ops.read_attribute(self.c, h, attr, index, 256)
            if res.ok:
                return "OK " + bytes(res.value).hex()
        else:
            return "FAIL unknown command"
        return "OK" if res.ok else "FAIL 0x%x" % res.status


def main():
    port = int(sys.argv[1])
    w = Writer(port)
    print("READY", flush=True)
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line:
            continue
        words = line.split()
        rest = line.split(" ", 4)[1:]
        try:
            answer = w.run(words, rest, line)
        except Exception as e:  # one failed command must not end the helper
            answer = "FAIL %s" % e
        print(answer, flush=True)


if __name__ == "__main__":
    main()
