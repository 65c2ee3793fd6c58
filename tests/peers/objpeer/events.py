"""Event registrations per session: which clients must hear of a change.

Kinds of a registration key (u16 kind, u32 object id, u32 class):
1 events of that object; 2 events of objects of that class whose parent is
that object; 3 a collector of (object id, event bits) pairs of a class.  A
registration fires once and stays fired until a query hands it out.
"""

REG_HANDLE_BASE = 0x00300001


class Registration:
    def __init__(self, handle, session, kind, oid, cls):
        self.handle = handle
        self.session = session
        self.kind = kind
        self.oid = oid
        self.cls = cls & 0xFF
        self.fired = False


class Collector:
    def __init__(self, handle, session, cls):
        self.handle = handle
        self.session = session
        self.cls = cls & 0xFF
        self.pairs = {}  # object id -> event bits, oldest first


class Events:
    def __init__(self, parent_of):
        self._parent_of = parent_of  # object id -> first ancestor
        self._next = REG_HANDLE_BASE
        self.regs = {}  # session id -> list of Registration, newest first
        self.collectors = {}  # session id -> Collector
        self.by_handle = {}  # handle -> Registration or Collector

    def _new_handle(self):
        h = self._next
        self._next += 1
        return h

    def register(self, session, keys):
        """Returns (status, handles).  Status 9: a collector rule refused."""
        if session in self.collectors:
            return 9, []
        if any(k == 3 for k, _, _ in keys):
            if len(keys) != 1 or self.regs.get(session):
                return 9, []
            _, _, cls = keys[0]
            c = Collector(self._new_handle(), session, cls)
            self.collectors[session] = c
            self.by_handle[c.handle] = c
            return 0, [c.handle]
        handles = []
        for kind, oid, cls in keys:
            r = Registration(self._new_handle(), session, kind, oid, cls)
            self.regs.setdefault(session, []).insert(0, r)
            self.by_handle[r.handle] = r
            handles.append(r.handle)
        return 0, handles

    def owner(self, handle):
        r = self.by_handle.get(handle)
        return None if r is None else r.session

    def unregister(self, handle):
        r = self.by_handle.pop(handle, None)
        if r is None:
            return False
        if isinstance(r, Collector):
            self.collectors.pop(r.session, None)
        else:
            lst = self.regs.get(r.session, [])
            lst.remove(r)
            if not lst:
                self.regs.pop(r.session, None)
        return True

    def drop_session(self, session):
        for h in [h for h, r in self.by_handle.items() if r.session == session]:
            self.unregister(h)

    def known(self, session):
        return session in self.regs or session in self.collectors

    def pending(self, session):
        c = self.collectors.get(session)
        if c is not None and c.pairs:
            return True
        return any(r.fired for r in self.regs.get(session, []))

    def query(self, session, maximum):
        """Returns (status, words).  Status 1 when the session never registered."""
        c = self.collectors.get(session)
        if c is not None:
            words = []
            room = maximum - (maximum % 2)
            for oid in list(c.pairs):
                if len(words) + 2 > room:
                    break
                words += [oid, c.pairs.pop(oid)]
            return 0, words
        lst = self.regs.get(session)
        if lst is None:
            return 1, []
        words = []
        for r in lst:
            if len(words) >= maximum:
                break
            if r.fired:
                r.fired = False
                words.append(r.handle)
        return 0, words

    def signal(self, oid, bits):
        """An event on object `oid`: fires matching registrations of every session."""
        cls = (oid >> 24) & 0xFF
        parent = self._parent_of(oid)
        for lst in self.regs.values():
            for r in lst:
                if r.fired:
                    continue
                if r.kind == 1 and r.oid == oid:
                    r.fired = True
                elif r.kind == 2 and r.cls == cls and parent and r.oid == parent:
                    r.fired = True
        if bits:
            for c in self.collectors.values():
                if c.cls == cls:
                    c.pairs[oid] = c.pairs.get(oid, 0) | bits

    def signal_child(self, parent, cls):
        """A child of class `cls` came or went under `parent`."""
        for lst in self.regs.values():
            for r in lst:
                if r.kind == 2 and not r.fired and r.oid == parent and r.cls == (cls & 0xFF):
                    r.fired = True

    def count(self):
        return len(self.by_handle)
