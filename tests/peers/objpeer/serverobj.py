"""The server object (class 2, id 0x02000000) and the client-registration
object (class 1).

The server object holds the version texts, the shut-down state, the server
mode, the login records (6004 by user id, 6005 by device id) and the roles
(6006, 6007).  A missing attribute answers 0x8014.  Every change signals
event 2 on 0x02000000.  A client-registration object takes the client type
(attribute 100) and logins and logouts (6004, 6005); it stores nothing else.
"""

import struct

from . import consts as C
from .store import ov_datetime_now

LOGIN_RECORD = struct.Struct("<4sH16s")  # address, login count, first login time


class ServerObject:
    def __init__(self, events, version, title, server_mode):
        self.events = events
        self.attrs = {}
        self.enums = {}
        self.enum_next = 0x00400001
        self.put(C.A_SERVER_VERSION, 0, C.T_STRING, version.encode() + b"\0")
        self.put(C.A_SERVER_TITLE, 0, C.T_STRING, title.encode() + b"\0")
        self.put(C.A_SHUT_DOWN, 0, C.T_WORD, struct.pack("<H", 0))
        self.put(C.A_SERVER_MODE, 0, C.T_WORD, struct.pack("<H", server_mode & 0xFFFF))

    def put(self, attr, index, vtype, value):
        self.attrs[(attr, index)] = (vtype, bytes(value))

    def get(self, attr, index=0):
        return self.attrs.get((attr, index))

    def changed(self):
        self.events.signal(C.ID_SERVER, C.EV_SERVER_CHANGED)

    def write(self, op, vtype, attr, index, value):
        if op == 3:
            self.attrs.pop((attr, index), None)
        else:
            self.put(attr, index, vtype, value)
        self.changed()
        return C.ST_OK

    def read(self, attr, index, size):
        """Returns (status, type, value)."""
        if attr == C.A_CURRENT_TIME:
            if index != 0 or size == 0:
                return C.RP_MALFORMED, 0, b""
            if size < 16:
                return C.RP_READ_FAIL, 0, b""
            return C.ST_OK, C.T_STRUCT, ov_datetime_now()
        v = self.get(attr, index)
        if v is None:
            return C.RP_NOT_FOUND, 0, b""
        vtype, value = v
        if len(value) > size:
            if vtype != C.T_STRING:
                return C.RP_READ_FAIL, 0, b""
            value = value[:size]
        return C.ST_OK, vtype, value

    def shutting_down(self):
        v = self.get(C.A_SHUT_DOWN)
        return v is not None and len(v[1]) >= 2 and struct.unpack_from("<H", v[1])[0] != 0

    # Login records: one per user (6004) or device (6005), counted.
    def login(self, attr, index, address):
        v = self.get(attr, index)
        if v is None:
            rec = LOGIN_RECORD.pack(address, 1, ov_datetime_now())
        else:
            addr, count, when = LOGIN_RECORD.unpack(v[1])
            rec = LOGIN_RECORD.pack(addr, (count + 1) & 0xFFFF, when)
        self.put(attr, index, C.T_STRUCT, rec)
        self.changed()
        return C.ST_OK

    def logout(self, attr, index, whole=False):
        v = self.get(attr, index)
        if v is None:
            return C.RP_NOT_FOUND
        addr, count, when = LOGIN_RECORD.unpack(v[1])
        if whole or count <= 1:
            del self.attrs[(attr, index)]
        else:
            self.put(attr, index, C.T_STRUCT, LOGIN_RECORD.pack(addr, count - 1, when))
        self.changed()
        return C.ST_OK

    # Enumerations of the attribute keys: type 2 only, 12-byte entries.
    def begin_enum(self, etype, attr_filter):
        if etype != 2:
            return C.RP_SERVER_FAIL, 0
        entries = [struct.pack("<III", C.ID_SERVER, a, i) for (a, i) in self.attrs
                   if a != 0 and (attr_filter == 0 or a == attr_filter)]
        h = self.enum_next
        self.enum_next += 1
        self.enums[h] = [entries, 0]
        return C.ST_OK, h

    def end_enum(self, h):
        if self.enums.pop(h, None) is None:
            return C.RP_SERVER_FAIL
        return C.ST_OK

    def read_enum(self, h, size):
        """The end flag comes with the batch that takes the last entry (at
        once for an empty snapshot)."""
        e = self.enums.get(h)
        if e is None:
            return C.RP_SERVER_FAIL, 0, 0, 0, b""
        entries, pos = e
        out = bytearray()
        count = 0
        flags = 2
        while len(out) + 12 <= size:
            if pos >= len(entries):
                flags |= 1
                break
            out += entries[pos]
            pos += 1
            count += 1
            if pos >= len(entries):
                flags |= 1
                break
        e[1] = pos
        return C.ST_OK, flags, count, 12, bytes(out)


class ServerRecord:
    """An open of the server object."""

    def __init__(self, server):
        self.server = server
        self.oid = C.ID_SERVER
        self.enums = set()

    def close(self, session):
        for h in self.enums:
            self.server.end_enum(h)
        return C.ST_OK

    def drop(self, session):
        self.close(session)

    def write_attribute(self, op, vtype, attr, index, value, word):
        return self.server.write(op, vtype, attr, index, value)

    def read_attribute(self, attr, index, size):
        return self.server.read(attr, index, size)

    def begin_enum(self, kind, cls, keyform, attr, key):
        st, h = self.server.begin_enum(kind, attr)
        if st == C.ST_OK:
            self.enums.add(h)
        return st, h

    def end_enum(self, h):
        if h not in self.enums:
            return C.RP_SERVER_FAIL
        self.enums.discard(h)
        return self.server.end_enum(h)

    def read_enum(self, h, size):
        if h not in self.enums:
            return C.RP_SERVER_FAIL, 0, 0, 0, b""
        return self.server.read_enum(h, size)


class ClientRecord:
    """A client-registration object: client type, logins and logouts."""

    def __init__(self, server, address):
        self.server = server
        self.oid = 0x01000000
        self.address = address  # 4 raw bytes
        self.client_type = 0
        self.registered = False
        self.remembered = {C.A_USER_ID: 0, C.A_DEVICE_ID: 0}

    def write_attribute(self, op, vtype, attr, index, value, word):
        if attr == C.A_CLIENT_TYPE:
            if self.server.shutting_down():
                return C.RP_SHUTTING_DOWN
            if vtype == C.T_DWORD:
                if index != 0 or len(value) != 4:
                    return C.RP_MALFORMED
                self.client_type = struct.unpack("<I", value)[0]
                self.address = word
            else:
                if index != 0 or len(value) != 8:
                    return C.RP_MALFORMED
                self.client_type = struct.unpack_from("<I", value)[0]
                self.address = value[4:8]
            self.registered = True
            return C.ST_OK
        if attr in (C.A_USER_ID, C.A_DEVICE_ID):
            self.remembered[attr] = index
            if op == 3:
                return self.server.logout(attr, index)
            return self.server.login(attr, index, self.address)
        return C.ST_OK

    def close(self, session):
        self.registered = False
        return C.ST_OK

    def drop(self, session):
        """The session ended with the object open: its login and roles go."""
        if self.client_type == 1 and self.remembered[C.A_DEVICE_ID]:
            self.server.logout(C.A_DEVICE_ID, self.remembered[C.A_DEVICE_ID], whole=True)
        elif self.client_type == 2 and self.remembered[C.A_USER_ID]:
            user = self.remembered[C.A_USER_ID]
            for role in (C.A_FAX_CLERK_ID, C.A_ADMIN_ID):
                v = self.server.get(role)
                if v is not None and len(v[1]) == 4 and struct.unpack("<I", v[1])[0] == user:
                    self.server.write(3, 0, role, 0, b"")
            self.server.logout(C.A_USER_ID, user, whole=True)
        self.close(session)
