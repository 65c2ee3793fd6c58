"""The responder's shared state: store, events, server object, stream jobs,
the handle table, configured servers and users, and the well-known objects
it starts with."""

import itertools
import struct
import threading

from . import consts as C
from .events import Events
from .serverobj import ServerObject
from .store import Store
from .streams import Streams

HANDLE_BASE = 0x00100001


class Options:
    def __init__(self):
        self.conflict = "address"  # address (the server's rule), session or always
        self.job_polls = 0
        self.max_payload = C.DEFAULT_MAX_PAYLOAD
        self.server_mode = 1
        self.host_name = "ORVPEER"
        self.servers = []  # (name, ip, port)
        self.users = []  # (name, type)
        self.version = "Orvella object peer 1.0"
        self.title = "Orvella test peer"
        self.data_dir = None
        self.seed = True


class Responder:
    def __init__(self, opts):
        self.opts = opts
        self.lock = threading.RLock()
        self.events = Events(self._parent_of)
        self.store = Store(self.events, opts.data_dir)
        self.server = ServerObject(self.events, opts.version, opts.title, opts.server_mode)
        self.streams = Streams()
        self.handles = {}  # handle -> (session id, record)
        self._handle_ids = itertools.count(HANDLE_BASE)
        self.job_queue = []  # ids of jobs handed to the device side (mode 3 opens)
        self.user_enums = {}
        self._user_enum_ids = itertools.count(0x00500001)
        self.edms_canned = None
        self.port = 0
        if opts.seed:
            self.seed()

    def _parent_of(self, oid):
        return self.store.parent(oid)

    # ---- well-known objects --------------------------------------------------

    def seed(self):
        s = self.store
        s.link(C.ID_SYSTEM_USER, C.ID_ROOT)
        s.link(C.ID_HOLDING_USER, C.ID_ROOT)
        s.put_string(C.ID_SYSTEM_USER, C.A_USER_NOS_NAME, 0, b"Orvella")
        folders = [(C.ID_OUT_BOX, b"Out Box", 1), (C.ID_IN_BOX, b"In Box", 2),
                   (C.ID_SCAN, b"Scan", 3), (C.ID_SENT_FAX, b"Sent Fax", 4),
                   (C.ID_TRASH, b"Trash", 7), (C.ID_EVENT_LOG, b"Event Log", 8)]
        for oid, name, ftype in folders:
            s.link(oid, C.ID_SYSTEM_USER)
            s.put_string(oid, C.A_GIVEN_NAME, 0, name)
            s.put_u32(oid, C.A_FOLDER_TYPE, 0, ftype)
        s.link(C.ID_TEMP_FOLDER, C.ID_HOLDING_USER)
        s.put_string(C.ID_TEMP_FOLDER, C.A_GIVEN_NAME, 0, b"Temporary")
        s.put_u32(C.ID_TEMP_FOLDER, C.A_FOLDER_TYPE, 0, 6)
        s.link(C.ID_PERM_ADMIN, C.ID_ROOT)
        s.link(C.ID_PERM_CLERK, C.ID_ROOT)
        s.link(C.ID_DEFAULT_BOOK, C.ID_HOLDING_USER)

    # ---- handles ---------------------------------------------------------------

    def new_handle(self, session, record):
        h = next(self._handle_ids)
        self.handles[h] = (session.id, record)
        session.handles.add(h)
        return h

    def lookup(self, session, handle):
        entry = self.handles.get(handle)
        if entry is None or entry[0] != session.id:
            return None
        return entry[1]

    def release_handle(self, session, handle):
        self.handles.pop(handle, None)
        session.handles.discard(handle)

    def drop_session(self, session):
        for h in sorted(session.handles):
            entry = self.handles.pop(h, None)
            if entry is not None:
                entry[1].drop(session)
        session.handles.clear()
        self.events.drop_session(session.id)

    def owner_for(self, session, request):
        if self.opts.conflict == "address":
            return ("address", request.client_key)
        if self.opts.conflict == "always":
            return object()
        return ("session", session.id)

    # ---- device jobs ---------------------------------------------------------------

    def next_device_job(self, mask):
        for oid in list(self.job_queue):
            t = self.store.get_u32(oid, C.A_JOB_TYPE)
            if t is not None and t & mask:
                self.job_queue.remove(oid)
                return oid
        return 0

    # ---- network services answers ---------------------------------------------------

    def server_entries(self):
        """66-byte entries: index 0 this host, then the configured servers."""
        entries = [entry(self.opts.host_name, "127.0.0.1", self.port)]
        for name, ip, port in self.opts.servers:
            entries.append(entry(name, ip, port))
        return entries

    def user_list(self):
        if self.opts.server_mode <= 1:
            return [(b"Orvella", 1)]
        return [(n.encode(), t) for n, t in self.opts.users]

    def user_type(self, name):
        if self.opts.server_mode <= 1:
            return C.ST_OK, 1
        for n, t in self.user_list():
            if n == name:
                return C.ST_OK, t
        return C.NOS_USER_QUERY, 0

    def first_user(self):
        users = self.user_list()
        if not users:
            return C.NOS_NO_MORE_USERS, 0, b""
        ctx = next(self._user_enum_ids)
        self.user_enums[ctx] = 1
        return C.ST_OK, ctx, users[0][0]

    def next_user(self, ctx):
        pos = self.user_enums.get(ctx)
        if pos is None:
            return 1, b""
        users = self.user_list()
        if pos >= len(users):
            del self.user_enums[ctx]
            return C.NOS_NO_MORE_USERS, b""
        self.user_enums[ctx] = pos + 1
        return C.ST_OK, users[pos][0]

    def edms_reply(self, message):
        """The indexing relay has no indexing server behind it: it answers a
        canned reply when one was set, else the request itself."""
        return message if self.edms_canned is None else self.edms_canned


def entry(name, ip, port):
    addr = bytes(int(x) for x in ip.split("."))
    sockaddr = struct.pack("<H", 2) + struct.pack(">H", port) + addr + b"\0" * 8
    return name.encode()[:47].ljust(48, b"\0") + struct.pack("<H", 16) + sockaddr
