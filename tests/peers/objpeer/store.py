"""In-memory object store: objects with typed attributes, the parent tree,
opens with the open-conflict rule, data contexts on pages, enumerations,
deletes, and the copy, move and naming work of the server jobs.

Attributes are kept per object as {(attribute id, index): (type, bytes)}.
The parent link is attribute 20 on the child and attribute 21 (index = the
child's id, value u32 0) on the parent, as the protocol's readers see it.
"""

import os
import struct
import time

from . import consts as C
from . import names
from . import rawimage

# Data-context types: page-image types with their encoding, and plain types.
PAGE_IMAGE = {2: 257, 4: 258, 8: 259, 16: 260, 32: 261, 64: 262, 1024: 263, 0x4000: 266}
MSB_FIRST = {64, 1024, 0x4000}
RAW = {0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x400000}
PLAIN = {1, 128, 256, 512} | RAW
VALID_TYPES = PLAIN | set(PAGE_IMAGE)
TYPE_THUMB = 128
TYPE_ANNOT = 256

RES_CODES = {1: 100000, 2: 200000, 4: 240000, 8: 300000, 16: 360000, 32: 400000,
             64: 600000, 128: 204000, 256: 406000, 512: 98000, 1024: 196000, 2048: 391000}

ALLOWED_CHILDREN = {
    C.CL_ROOT: {C.CL_USER, C.CL_PERMISSION, C.CL_DEVICE},
    C.CL_USER: {C.CL_FOLDER, C.CL_ADDRESS_BOOK},
    C.CL_FOLDER: {C.CL_DOCUMENT, C.CL_FOLDER, C.CL_COPY_DOC, C.CL_LOG},
    C.CL_ADDRESS_BOOK: {C.CL_CONTACT, C.CL_GROUP},
}
MOVABLE = {C.CL_DOCUMENT, C.CL_FOLDER, C.CL_COPY_DOC, C.CL_CONTACT, C.CL_ADDRESS_BOOK,
           C.CL_GROUP}
HAS_DIRECTORY = {C.CL_USER, C.CL_FOLDER, C.CL_ROOT}
DATA_CLASSES = {C.CL_DOCUMENT, C.CL_COPY_DOC}
MAX_DEPTH = 25

# Attributes copied with a document (besides per-page ones), in order.
COPIED_ATTRS = [1015, 1000, 1017]
COPIED_PAGE_ATTRS = [1013, 1012, 1024, 1030]
COPIED_LATE_ATTRS = [1018, 1008, 1025, 1043, 1310, 1312, 1314, 1301, 1317, 1011, 1300]


def cls_of(oid):
    return (oid >> 24) & 0xFF


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def ov_datetime_now():
    """16-byte local date-time: year, month, day, hour, minute, second,
    standard offset west positive (low 16 bits), daylight flag."""
    t = time.localtime()
    offset = time.timezone & 0xFFFF
    return struct.pack("<6HHH", t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min,
                       t.tm_sec, offset, 1 if t.tm_isdst > 0 else 0)


def default_parent(oid):
    c = cls_of(oid)
    if c in DATA_CLASSES:
        return C.ID_TEMP_FOLDER
    if c == C.CL_USER:
        return C.ID_ROOT
    if c == C.CL_FOLDER:
        return C.ID_SYSTEM_USER if C.ID_OUT_BOX <= oid <= C.ID_TRASH else C.ID_HOLDING_USER
    if c in (C.CL_CONTACT, C.CL_GROUP):
        return C.ID_DEFAULT_BOOK
    if c == C.CL_ADDRESS_BOOK:
        return C.ID_HOLDING_USER
    if c == C.CL_LOG:
        return C.ID_EVENT_LOG
    if c == C.CL_ROOT:
        return 0
    return C.ID_ROOT


class Page:
    def __init__(self, data=b"", dtype=1):
        self.data = bytes(data)
        self.dtype = dtype  # the type it was written with
        self.annot = None
        self.thumb = None

    def copy(self):
        p = Page(self.data, self.dtype)
        p.annot = self.annot
        p.thumb = self.thumb
        return p


class StoredObject:
    def __init__(self, oid):
        self.oid = oid
        self.attrs = {}
        self.pages = []


class DataContext:
    def __init__(self, dtype, page, mode):
        self.dtype = dtype
        self.page = page
        self.mode = mode
        self.reading = mode == 1
        self.writing = mode in (2, 3, 4)
        self.buf = bytearray()
        self.pos = 0
        self.done = False


class Enumeration:
    """A search taken at its start; `done` is set when a fetch finds no
    further match (at once for an empty search)."""

    def __init__(self, entries, size):
        self.entries = entries
        self.size = size
        self.pos = 0
        self.done = not entries


class OpenRec:
    """One open of a stored object."""

    def __init__(self, oid, access, deny, owner):
        self.oid = oid
        self.access = access
        self.deny = deny
        self.owner = owner
        self.changed = False
        self.deleted = False
        self.attrs_written = False
        self.pages_written = False
        self.annots_written = False
        self.registered = bool(access & C.CHANGING_RIGHTS)
        self.dc = None
        self.enums = {}
        self.signalled = False
        self.signal_words = (0, 0)

    def change_kind(self):
        return ((C.EV_DELETED if self.deleted else 0) | (C.EV_ATTRS if self.attrs_written else 0)
                | (C.EV_PAGES if self.pages_written else 0)
                | (C.EV_ANNOTS if self.annots_written else 0))


class Store:
    def __init__(self, events, data_dir=None):
        self.events = events
        self.data_dir = data_dir
        self.objects = {}
        self.open_recs = []
        self.enum_next = 0x00200001
        self.enum_owner = {}  # enumeration handle -> OpenRec

    # ---- objects and attributes ---------------------------------------

    def obj(self, oid):
        o = self.objects.get(oid)
        if o is None:
            o = self.objects[oid] = StoredObject(oid)
        return o

    def get(self, oid, attr, index=0):
        o = self.objects.get(oid)
        return None if o is None else o.attrs.get((attr, index))

    def get_u32(self, oid, attr, index=0):
        v = self.get(oid, attr, index)
        if v is None or len(v[1]) != 4:
            return None
        return struct.unpack("<I", v[1])[0]

    def get_string(self, oid, attr, index=0):
        v = self.get(oid, attr, index)
        if v is None:
            return None
        return v[1].split(b"\0", 1)[0]

    def put(self, oid, attr, index, vtype, value):
        self.obj(oid).attrs[(attr, index)] = (vtype, bytes(value))

    def put_u32(self, oid, attr, index, value):
        self.put(oid, attr, index, C.T_DWORD, u32(value))

    def put_string(self, oid, attr, index, text):
        self.put(oid, attr, index, C.T_STRING, text + b"\0")

    def remove(self, oid, attr, index=0):
        o = self.objects.get(oid)
        if o is None or (attr, index) not in o.attrs:
            return False
        del o.attrs[(attr, index)]
        return True

    def parent(self, oid):
        p = self.get_u32(oid, C.A_PARENT)
        return p or 0

    def children(self, oid):
        o = self.objects.get(oid)
        if o is None:
            return []
        return [i for (a, i) in o.attrs if a == C.A_CHILDREN]

    def new_id(self, cls):
        serial = self.get_u32(C.ID_ROOT, C.A_NEXT_ID)
        if serial is None:
            serial = C.FIRST_SERIAL
        self.put_u32(C.ID_ROOT, C.A_NEXT_ID, 0, serial + 1)
        return ((cls & 0xFF) << 24) | (serial & 0xFFFFFF)

    def is_open(self, oid, exclude=None):
        return any(r.oid == oid and r is not exclude for r in self.open_recs)

    # ---- open and close --------------------------------------------------

    def conflicts(self, oid, access, deny, owner):
        for r in self.open_recs:
            if r.oid != oid or r.owner == owner:
                continue
            if (access & r.deny) or (deny & r.access):
                return True
        return False

    def open(self, mode, cls, oid, access, deny, owner):
        """Returns (status, OpenRec)."""
        if mode == 1:
            oid = self.new_id(cls)
        elif mode != 2:
            return C.ST_BAD_ARG, None
        elif (oid & 0xFFFFFF) >= C.FIRST_SERIAL and oid not in self.objects:
            # an id the store never gave, or deleted, opens nothing
            return C.ST_BAD_ARG, None
        if self.conflicts(oid, access, deny, owner):
            return C.ST_BUSY, None
        rec = OpenRec(oid, access, deny, owner)
        self.obj(oid)
        self.open_recs.append(rec)
        if (access & C.R_WRITE) and not self.get(oid, C.A_PARENT):
            st = self.link(oid, default_parent(oid))
            if st:
                self.open_recs.remove(rec)
                return st, None
        return C.ST_OK, rec

    def close(self, rec, commit=True):
        """Closes an open; sends the change event once.  Returns a status."""
        if rec.registered and rec.changed:
            self.events.signal(rec.oid, rec.change_kind())
            rec.attrs_written = rec.pages_written = rec.annots_written = False
        if rec.dc is not None and commit:
            self.end_dc(rec)
        rec.dc = None
        for h in list(rec.enums):
            self.enum_owner.pop(h, None)
        rec.enums.clear()
        if rec in self.open_recs:
            self.open_recs.remove(rec)
        return C.ST_OK

    # ---- attributes through an open ---------------------------------------

    def write_attr(self, rec, op, vtype, attr, index, value):
        if not rec.access & C.R_WRITE:
            return C.ST_NO_RIGHT
        if attr == C.A_DATA_FILE:
            return self._write_data_file(rec, value)
        if op == 1:
            self.put(rec.oid, attr, index, vtype, value)
        elif op == 3:
            if not self.remove(rec.oid, attr, index):
                return C.ST_DB
        elif op == 2:
            return C.ST_UNSUPPORTED_OP
        else:
            return C.ST_BAD_ARG
        rec.changed = rec.attrs_written = True
        return C.ST_OK

    def read_attr(self, rec, attr, index, size):
        """Returns (status, type, value).  A string longer than the buffer
        comes back cut to it; any other value that does not fit fails."""
        if not rec.access & C.R_READ:
            return C.ST_NO_RIGHT, 0, b""
        if attr == C.A_DATA_FILE:
            st = self._refresh_data_file(rec)
            if st:
                return st, 0, b""
        v = self.get(rec.oid, attr, index)
        if v is None:
            return C.ST_DB, 0, b""
        vtype, value = v
        if len(value) > size:
            if vtype != C.T_STRING:
                return C.ST_DB, 0, b""
            value = value[:size]
        return C.ST_OK, vtype, value

    def _data_file_path(self, rec):
        return os.path.join(self.data_dir, "context-%08x.dat" % rec.oid)

    def _refresh_data_file(self, rec):
        """Attribute 6506: the path of a file holding the open context's data
        (only with a data folder configured)."""
        if self.data_dir is None or rec.dc is None:
            return C.ST_DB
        path = self._data_file_path(rec)
        with open(path, "wb") as f:
            f.write(self._context_source(rec))
        self.put_string(rec.oid, C.A_DATA_FILE, 0, path.encode())
        return C.ST_OK

    def _write_data_file(self, rec, value):
        """Writing 6506 names a file whose content becomes the context's data;
        only files inside the configured data folder are taken."""
        if self.data_dir is None or rec.dc is None:
            return C.ST_DB
        path = os.path.realpath(value.split(b"\0", 1)[0].decode("utf-8", "replace"))
        root = os.path.realpath(self.data_dir)
        if os.path.commonpath([path, root]) != root or not os.path.isfile(path):
            return C.ST_DB
        with open(path, "rb") as f:
            data = f.read()
        dc = rec.dc
        dc.buf = bytearray(data)
        dc.pos = 0
        rec.changed = True
        if dc.dtype == TYPE_ANNOT:
            rec.annots_written = True
        else:
            rec.pages_written = True
        return C.ST_OK

    # ---- tree ---------------------------------------------------------------

    def link(self, child, parent):
        """Links `child` under `parent`; a parentless parent is linked under
        its own default parent in turn.  Returns a status."""
        if parent == 0:
            return C.ST_OK
        ccls, pcls = cls_of(child), cls_of(parent)
        if ccls not in ALLOWED_CHILDREN.get(pcls, ()):
            return C.ST_LINK
        # Never under itself or one of its descendants (the tree stays a tree).
        up = parent
        for _ in range(MAX_DEPTH):
            if up == child:
                return C.ST_LINK
            up = self.parent(up)
            if not up:
                break
        old = self.parent(child)
        if old:
            if old == parent:
                return C.ST_OK
            if ccls not in MOVABLE:
                return C.ST_LINK
            self.remove(old, C.A_CHILDREN, child)
            self.events.signal_child(old, ccls)
        self.put_u32(child, C.A_PARENT, 0, parent)
        self.put_u32(parent, C.A_CHILDREN, child, 0)
        self.events.signal_child(parent, ccls)
        if parent != C.ID_ROOT and not self.parent(parent):
            return self.link(parent, default_parent(parent))
        return C.ST_OK

    def set_parent(self, rec, parent):
        if not rec.access & C.R_MOVE:
            return C.ST_NO_RIGHT
        st = self.link(rec.oid, parent)
        if st == C.ST_OK:
            rec.changed = True
        return st

    def get_parent(self, rec):
        return self.parent(rec.oid) or default_parent(rec.oid)

    # ---- enumerations -------------------------------------------------------

    def begin_enum(self, rec, kind, cls, cond, attr, key):
        """Returns (status, handle).  Kind 1: children of a class, 4-byte
        entries.  Kind 2: attribute search, 12-byte entries {object, attribute,
        index}; condition 8 all values of the attribute, 9 those whose index
        has the class of `key`, 4 every value of the object, any other
        condition the values equal to `key` as u32."""
        oid = rec.oid
        if kind == 1:
            if cls not in ALLOWED_CHILDREN.get(cls_of(oid), ()):
                return C.ST_NO_CHILD_CLASS, 0
            entries = [u32(c) for c in self.children(oid) if cls_of(c) == cls]
            e = Enumeration(entries, 4)
        elif kind == 2:
            o = self.objects.get(oid)
            items = list(o.attrs.items()) if o is not None else []
            out = []
            for (a, i), (vt, val) in items:
                if cond == 4 and attr == 0:
                    ok = True
                elif a != attr:
                    ok = False
                elif cond == 8:
                    ok = True
                elif cond == 9:
                    ok = (i >> 24) == (key >> 24)
                else:
                    ok = len(val) == 4 and struct.unpack("<I", val)[0] == key
                if ok:
                    out.append(struct.pack("<III", oid, a, i))
            e = Enumeration(out, 12)
        else:
            return C.ST_BAD_ARG, 0
        h = self.enum_next
        self.enum_next += 1
        rec.enums[h] = e
        self.enum_owner[h] = rec
        return C.ST_OK, h

    def end_enum(self, rec, h):
        if h not in rec.enums:
            return C.ST_BAD_ARG
        del rec.enums[h]
        self.enum_owner.pop(h, None)
        return C.ST_OK

    def read_enum(self, rec, h, size):
        """Returns (status, flags, count, entry size, bytes).  Flags bit 1 is
        always set; bit 0 once a fetch found the search exhausted, so a
        buffer filled by the last entries is followed by one empty batch."""
        e = rec.enums.get(h)
        if e is None:
            return C.ST_BAD_ARG, 0, 0, 0, b""
        out = bytearray()
        count = 0
        while not e.done and len(out) + e.size <= size:
            if e.pos >= len(e.entries):
                e.done = True
                break
            out += e.entries[e.pos]
            e.pos += 1
            count += 1
        return C.ST_OK, 2 | (1 if e.done else 0), count, e.size, bytes(out)

    # ---- delete -------------------------------------------------------------

    def delete(self, rec):
        if not rec.access & C.R_DELETE:
            return C.ST_NO_RIGHT
        st = self.delete_id(rec.oid)
        if st == C.ST_OK:
            rec.changed = rec.deleted = True
            self.events.signal(rec.oid, rec.change_kind())
            rec.attrs_written = rec.pages_written = rec.annots_written = False
        return st

    def delete_id(self, oid):
        """Deletes one object: its data, its link and its attributes.  A user,
        folder or root with children is refused with 28."""
        cls = cls_of(oid)
        if cls in HAS_DIRECTORY and self.children(oid):
            return C.ST_DELETE_LEFT
        if cls == C.CL_DOCUMENT:
            own = self.get_u32(oid, C.A_JOB_SOURCES, 0)
            shared = self.get_u32(oid, C.A_JOB_SOURCES, 1)
            if own:
                st = self.delete_id(own)
                if st:
                    return st
            if shared:
                count = self.get_u32(shared, C.A_SHARE_COUNT) or 0
                if count <= 1:
                    st = self.delete_id(shared)
                    if st:
                        return st
                else:
                    self.put_u32(shared, C.A_SHARE_COUNT, 0, count - 1)
        parent = self.parent(oid)
        if parent:
            self.remove(parent, C.A_CHILDREN, oid)
        self.objects.pop(oid, None)
        if parent:
            self.events.signal_child(parent, cls)
        return C.ST_OK

    # ---- data contexts ------------------------------------------------------

    def page_record(self, oid, page):
        """Attribute 1012 at the page or the nearest lower page that has one."""
        o = self.objects.get(oid)
        best = 0
        if o is not None:
            for (a, i), (_, value) in o.attrs.items():
                if a == C.A_PAGE_RESOLUTION and best < i <= page and len(value) == 24:
                    best = i
        if not best:
            return 0, None
        return best, o.attrs[(C.A_PAGE_RESOLUTION, best)][1]

    def set_dc(self, rec, dtype, page, mode):
        if cls_of(rec.oid) not in DATA_CLASSES:
            return C.ST_NO_PATH
        if not rec.access & (C.R_READ | C.R_WRITE):
            return C.ST_NO_RIGHT
        if dtype not in VALID_TYPES:
            return C.ST_BAD_ARG
        rec.dc = None
        obj = self.obj(rec.oid)
        if mode == 2:
            if dtype in PLAIN:
                return C.ST_BAD_ARG
            page = len(obj.pages) + 1
        if dtype in PAGE_IMAGE and self.page_record(rec.oid, page)[1] is None:
            return C.ST_BAD_ARG
        if mode == 1:
            if not rec.access & C.R_READ:
                return C.ST_NO_RIGHT
            if not 1 <= page <= len(obj.pages):
                return C.ST_NO_ITEM
            p = obj.pages[page - 1]
            if dtype == TYPE_THUMB:
                source = p.thumb
            elif dtype == TYPE_ANNOT:
                source = p.annot
            elif dtype == p.dtype or dtype in (1, 512):
                source = p.data
            else:
                source = None  # no conversion between page kinds here
            if source is None:
                return C.ST_NO_ITEM
            dc = DataContext(dtype, page, mode)
            dc.buf = bytearray(source)
        elif mode in (2, 3, 4):
            if dtype == TYPE_THUMB:
                return C.ST_BAD_ARG
            if not rec.access & C.R_WRITE:
                return C.ST_NO_RIGHT
            dc = DataContext(dtype, page, mode)
        else:
            return C.ST_BAD_ARG
        rec.dc = dc
        return C.ST_OK

    def _context_source(self, rec):
        dc = rec.dc
        return bytes(dc.buf)

    def write_data(self, rec, data):
        if not rec.access & C.R_WRITE:
            return C.ST_NO_RIGHT
        dc = rec.dc
        if dc is None or not dc.writing:
            return C.ST_DC_STATE
        dc.buf += data
        rec.changed = True
        if dc.dtype == TYPE_ANNOT:
            rec.annots_written = True
        else:
            rec.pages_written = True
        return C.ST_OK

    def read_data(self, rec, maximum):
        """Returns (status, end flag, bytes).  Plain files set the end flag on
        the block that reaches the end (an empty file gives one empty block
        with it); page images end with an empty block."""
        dc = rec.dc
        if dc is None or not dc.reading:
            return C.ST_DC_STATE, 0, b""
        chunk = bytes(dc.buf[dc.pos:dc.pos + maximum])
        dc.pos += len(chunk)
        if dc.dtype in PAGE_IMAGE:
            end = 1 if not chunk else 0
        else:
            end = 1 if dc.pos >= len(dc.buf) else 0
        return C.ST_OK, end, chunk

    def get_dc_record(self, rec):
        dc = rec.dc
        if dc is None or dc.dtype not in PAGE_IMAGE:
            return C.ST_DC_STATE, b""
        _, record = self.page_record(rec.oid, max(dc.page, 1))
        xcode, ycode, width, height = struct.unpack_from("<IIII", record, 0)
        order = 1 if dc.dtype in MSB_FIRST else 2
        return C.ST_OK, struct.pack("<7I", PAGE_IMAGE[dc.dtype], width, height, 2,
                                    res_thousandths(xcode), res_thousandths(ycode), order)

    def end_dc(self, rec):
        dc = rec.dc
        if dc is None:
            return C.ST_DC_STATE
        rec.dc = None
        if not dc.writing:
            return C.ST_OK
        obj = self.obj(rec.oid)
        data = bytes(dc.buf)
        if dc.dtype == TYPE_ANNOT:
            if not 1 <= dc.page <= len(obj.pages):
                return C.ST_DC_STATE
            obj.pages[dc.page - 1].annot = data
            rec.annots_written = rec.changed = True
            return C.ST_OK
        if 1 <= dc.page <= len(obj.pages):
            p = obj.pages[dc.page - 1]
            p.data, p.dtype, p.thumb = data, dc.dtype, None
            first = dc.page
        else:
            obj.pages.append(Page(data, dc.dtype))
            first = len(obj.pages)
            if first != dc.page:
                # A record written for the requested page number follows the page.
                rp, record = self.page_record(rec.oid, dc.page)
                if record is not None and self.get(rec.oid, C.A_PAGE_RESOLUTION, first) is None:
                    self.put(rec.oid, C.A_PAGE_RESOLUTION, first, C.T_STRUCT, record)
        rec.pages_written = rec.changed = True
        self.refresh_pages(rec.oid, first)
        return C.ST_OK

    def refresh_pages(self, oid, first):
        """Page attributes from page `first` on, and the totals."""
        obj = self.obj(oid)
        self.put_u32(oid, C.A_TOTAL_PAGES, 0, len(obj.pages))
        self.put_u32(oid, C.A_TOTAL_SIZE, 0, sum(len(p.data) for p in obj.pages))
        for n in range(max(1, first), len(obj.pages) + 1):
            p = obj.pages[n - 1]
            self.put_u32(oid, C.A_PAGE_SIZE, n, len(p.data))
            self.put_u32(oid, C.A_NATIVE_FORMAT, n, native_format(p.dtype))
            if p.dtype in PAGE_IMAGE:
                rp, record = self.page_record(oid, n)
                if record is not None:
                    kind, bits = (2, 8) if p.dtype == 1024 else (4, 24) if p.dtype == 0x4000 \
                        else (1, 1)
                    record = record[:16] + struct.pack("<II", kind, bits)
                    self.put(oid, C.A_PAGE_RESOLUTION, n, C.T_STRUCT, record)
            elif p.dtype in RAW:
                # As the server: the record from the image itself; none when
                # the image cannot be read.
                record = rawimage.page_record(p.dtype, p.data)
                if record is not None:
                    self.put(oid, C.A_PAGE_RESOLUTION, n, C.T_STRUCT, record)
                else:
                    self.remove(oid, C.A_PAGE_RESOLUTION, n)
            self.remove(oid, C.A_LRI, n)
        # Attributes of pages that no longer exist go away.
        for (a, i) in list(obj.attrs):
            if a in COPIED_PAGE_ATTRS and i > len(obj.pages):
                del obj.attrs[(a, i)]

    def delete_data(self, rec, dtype, first, count):
        if cls_of(rec.oid) not in DATA_CLASSES:
            return C.ST_NO_PATH
        if not rec.access & (C.R_READ | C.R_WRITE):
            return C.ST_NO_RIGHT
        obj = self.obj(rec.oid)
        if not 1 <= first <= len(obj.pages):
            return C.ST_DB
        if dtype == TYPE_ANNOT:
            obj.pages[first - 1].annot = None
            rec.annots_written = True
        else:
            del obj.pages[first - 1:first - 1 + max(count, 0)]
            for a in COPIED_PAGE_ATTRS:
                kept = {i: v for (x, i), v in obj.attrs.items() if x == a}
                for i in kept:
                    del obj.attrs[(a, i)]
                for i, v in kept.items():
                    if i < first:
                        obj.attrs[(a, i)] = v
                    elif i >= first + count:
                        obj.attrs[(a, i - count)] = v
            self.refresh_pages(rec.oid, 1)
            rec.pages_written = True
        rec.changed = True
        return C.ST_OK

    # ---- server-job work ------------------------------------------------------

    def copy_pages(self, src, first, count, dst, position):
        """Copies `count` pages of `src` from `first` to `dst` at `position`."""
        if count == 0:
            return C.ST_BAD_ARG
        sobj, dobj = self.obj(src), self.obj(dst)
        if first < 1 or first + count - 1 > len(sobj.pages):
            return C.ST_DB
        pages = [p.copy() for p in sobj.pages[first - 1:first - 1 + count]]
        at = min(max(position, 1), len(dobj.pages) + 1)
        dobj.pages[at - 1:at - 1] = pages
        for k in range(count):
            v = self.get(src, C.A_PAGE_RESOLUTION, first + k)
            if v is not None:
                self.put(dst, C.A_PAGE_RESOLUTION, at + k, v[0], v[1])
        self.refresh_pages(dst, at)
        return C.ST_OK

    def copy_data(self, srec, first, count, drec, position):
        if not srec.access & C.R_READ or not drec.access & C.R_WRITE:
            return C.ST_NO_RIGHT
        st = self.copy_pages(srec.oid, first, count, drec.oid, position)
        if st == C.ST_OK:
            drec.changed = drec.pages_written = True
        return st

    def unique_name(self, parent, name, prefer_bare, style, rename, limit, exclude=0):
        siblings = []
        for child in self.children(parent):
            if child == exclude:
                continue
            n = self.get_string(child, C.A_GIVEN_NAME)
            if n is not None:
                siblings.append(n)
        return names.unique(name, siblings, prefer_bare, style, rename, limit)

    def _copy_creator(self, src, new, creator):
        user_name = self.get_string(creator, C.A_USER_NOS_NAME) if creator else None
        if user_name is not None:
            self.put_string(new, C.A_CREATOR, 0, user_name)
            self.put_u32(new, C.A_CREATOR_ID, 0, creator)
        else:
            for a in (C.A_CREATOR, C.A_CREATOR_ID):
                v = self.get(src, a)
                if v is not None:
                    self.put(new, a, 0, *v)

    def copy_document(self, src, creator, dest, flags):
        """Returns (status, new id)."""
        if not src or not dest:
            return C.ST_BAD_ARG, 0
        new = self.new_id(C.CL_DOCUMENT)
        self.obj(new)
        st = self.link(new, default_parent(new))
        if st:
            return C.ST_BAD_ARG, 0
        if flags & 1:
            spages = len(self.obj(src).pages)
            if spages:
                self.copy_pages(src, 1, spages, new, 1)
            self.put(new, C.A_MODIFY_TIME, 0, C.T_STRUCT, ov_datetime_now())
            for a in COPIED_ATTRS:
                v = self.get(src, a)
                if v is not None:
                    self.put(new, a, 0, *v)
            for n in range(1, spages + 1):
                for a in COPIED_PAGE_ATTRS:
                    v = self.get(src, a, n)
                    if v is not None:
                        self.put(new, a, n, *v)
            for a in COPIED_LATE_ATTRS:
                v = self.get(src, a)
                if v is not None:
                    self.put(new, a, 0, *v)
            self._copy_creator(src, new, creator)
        name = self.get_string(src, C.A_GIVEN_NAME)
        if name is None:
            self.delete_id(new)
            return C.ST_DB, 0
        ftype = self.get_u32(dest, C.A_FOLDER_TYPE) or 0
        keep = dest in (C.ID_OUT_BOX, C.ID_IN_BOX, C.ID_TEMP_FOLDER) or (
            ftype == 7 and dest != self.parent(src))
        if not keep:
            st, name = self.unique_name(dest, name, 0, 1, 1, C.MAX_NAME)
            if st:
                self.delete_id(new)
                return C.ST_NO_COPY, 0
        self.put_string(new, C.A_GIVEN_NAME, 0, name)
        st = self.link(new, dest)
        if st:
            self.delete_id(new)
            return st, 0
        self.events.signal(new, C.EV_ATTRS | C.EV_PAGES)
        return C.ST_OK, new

    def _delete_tree(self, oid, depth=0):
        if depth <= MAX_DEPTH:
            for child in list(self.children(oid)):
                if child != oid:
                    self._delete_tree(child, depth + 1)
        self.delete_id(oid)

    def _copy_folder_into(self, src, creator, holder, depth=0):
        """Copies folder `src` as a new folder (linked under `holder`)."""
        if depth > MAX_DEPTH:
            return C.ST_NO_PATH, 0
        new = self.new_id(C.CL_FOLDER)
        self.obj(new)
        st = self.link(new, holder)
        if st:
            return C.ST_NO_COPY, 0
        for a in (C.A_GIVEN_NAME, C.A_FOLDER_TYPE, C.A_CREATION_TIME):
            v = self.get(src, a)
            if v is not None:
                self.put(new, a, 0, *v)
        self._copy_creator(src, new, creator)
        self.put(new, C.A_MODIFY_TIME, 0, C.T_STRUCT, ov_datetime_now())
        for child in self.children(src):
            c = cls_of(child)
            if c == C.CL_DOCUMENT:
                st, _ = self.copy_document(child, creator, new, 3)
            elif c == C.CL_FOLDER:
                st, _ = self._copy_folder_into(child, creator, new, depth + 1)
            else:
                continue
            if st:
                self._delete_tree(new)
                return C.ST_DB, 0
        return C.ST_OK, new

    def copy_folder(self, src, creator, dest):
        if not src or not dest:
            return C.ST_BAD_ARG, 0
        st, new = self._copy_folder_into(src, creator, C.ID_HOLDING_USER)
        if st:
            return st, 0
        st = self.move_folder_id(new, dest, True)
        if st:
            self._delete_tree(new)
            return st, 0
        return C.ST_OK, new

    def move_folder_id(self, folder, dest, rename):
        name = self.get_string(folder, C.A_GIVEN_NAME)
        if not dest or name is None:
            return C.ST_BAD_ARG
        if rename:
            st, name = self.unique_name(dest, name, 1, 0, 1, C.MAX_NAME, exclude=folder)
            if st:
                return st
        st = self.link(folder, dest)
        if st == C.ST_OK and rename:
            self.put_string(folder, C.A_GIVEN_NAME, 0, name)
        return st

    def move_folder(self, rec, dest, rename):
        if not rec.access & C.R_MOVE:
            return C.ST_NO_RIGHT
        st = self.move_folder_id(rec.oid, dest, rename)
        if st == C.ST_OK:
            rec.changed = True
        return st

    def delete_folder(self, folder):
        """Deletes a folder tree; an object held open elsewhere stops it with 21
        and puts the folder back where it was."""
        old_parent = self.parent(folder)
        st = self.link(folder, default_parent(folder))
        if st:
            return C.ST_DB
        st = self._delete_children(folder)
        if st == C.ST_OK:
            return self.delete_id(folder)
        if old_parent:
            self.link(folder, old_parent)
        return st

    def _delete_children(self, folder, depth=0):
        if depth > MAX_DEPTH:
            return C.ST_NO_PATH
        for child in list(self.children(folder)):
            if child == folder:
                continue
            c = cls_of(child)
            if c == C.CL_DOCUMENT:
                if self.is_open(child):
                    return C.ST_BUSY
                st = self.delete_id(child)
            elif c == C.CL_FOLDER:
                if self.is_open(child):
                    return C.ST_BUSY
                st = self._delete_children(child, depth + 1)
                if st == C.ST_OK:
                    st = self.delete_id(child)
            else:
                continue
            if st:
                return st
        return C.ST_OK


def res_thousandths(code):
    if code & 0x80000000:
        return (code & 0x7FFFFFFF) * 1000
    return RES_CODES.get(code, 0)


def native_format(dtype):
    if dtype in PAGE_IMAGE:
        return dtype if dtype in (1024, 0x4000) else 8
    if dtype in (0x20000, 0x40000, 0x80000):
        return dtype
    if dtype in RAW:
        return 0x10000
    return 1
