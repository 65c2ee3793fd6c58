"""Print-stream reader: splits a byte stream into packets, decodes the control
items, checks that jobs and pages nest, and collects each page's print data."""

import hashlib
import struct

import rowcodec

MAGIC = 0x4345
HEADER = struct.Struct("<HHI")
ITEM = struct.Struct("<HI")

TYPE_NAMES = {1: "print data", 2: "start job", 3: "end job", 4: "start page", 5: "end page"}

# Attribute ids of a control packet and the names the dump gives them.
ITEM_NAMES = {
    1: "model_flag",
    2: "writer_version",
    3: "x_dpi",
    4: "y_dpi",
    5: "width",
    6: "height",
    7: "format",
    8: "paper_source",
    9: "quality",
}

# Parser error codes (the numbers the C++ reader reports) and their texts.
ERR_NOT_IN_JOB = 1
ERR_NOT_IN_PAGE = 2
ERR_JOB_IN_JOB = 3
ERR_PAGE_OPEN = 4
ERR_MAGIC = 7
ERR_TYPE = 8

ERROR_TEXTS = {
    ERR_NOT_IN_JOB: "packet needs an open job",
    ERR_NOT_IN_PAGE: "packet needs an open page",
    ERR_JOB_IN_JOB: "start job inside a job",
    ERR_PAGE_OPEN: "page still open",
    ERR_MAGIC: "wrong magic",
    ERR_TYPE: "unknown packet type",
}


class StreamError(Exception):
    def __init__(self, text, offset, code=None):
        super().__init__(text)
        self.text = text
        self.offset = offset
        self.code = code

    def record(self):
        rec = {"error": self.text, "offset": self.offset}
        if self.code is not None:
            rec["code"] = self.code
        return rec


def order_error(ptype, in_job, in_page):
    """The nesting check for a packet header; 0 when the packet may come."""
    if ptype == 1:
        if not in_job:
            return ERR_NOT_IN_JOB
        if not in_page:
            return ERR_NOT_IN_PAGE
    elif ptype == 2:
        if in_job:
            return ERR_JOB_IN_JOB
    elif ptype == 3:
        if not in_job:
            return ERR_NOT_IN_JOB
        if in_page:
            return ERR_PAGE_OPEN
    elif ptype == 4:
        if not in_job:
            return ERR_NOT_IN_JOB
        if in_page:
            return ERR_PAGE_OPEN
    elif ptype == 5:
        if not in_job:
            return ERR_NOT_IN_JOB
        if not in_page:
            return ERR_NOT_IN_PAGE
    return 0


def coding_name(fmt):
    low = fmt & 0xFFF
    if low == 260:
        sel = (fmt >> 12) & 0xF
        return "device raster" + (" selector %d" % sel if sel else "")
    return {
        0: "none",
        257: "MH",
        258: "MR",
        259: "MMR",
        261: "device raster fixed limit",
        262: "uncompressed 1=black",
        263: "grey",
        265: "uncompressed 1=white",
        266: "rgb",
    }.get(low, "unknown")


class Reader:
    """Walks one stream; records() yields the dump's JSON objects in order and
    raises StreamError at the first fault."""

    def __init__(self, data, allow_open=False):
        self.data = data
        self.allow_open = allow_open
        self.block = [0] * 10  # index 0 unused; ids 1 to 9
        self.in_job = False
        self.in_page = False
        self.page_no = 0
        self.job_no = 0
        self.page_data = []
        self.page_settings = None

    def records(self):
        data = self.data
        pos = 0
        index = 0
        while pos < len(data):
            if len(data) - pos < HEADER.size:
                raise StreamError("stream ends inside a packet header (%d of 8 bytes)" %
                                  (len(data) - pos), pos)
            magic, ptype, length = HEADER.unpack_from(data, pos)
            if magic != MAGIC:
                raise StreamError("%s 0x%04x" % (ERROR_TEXTS[ERR_MAGIC], magic), pos, ERR_MAGIC)
            if ptype < 1 or ptype > 5:
                raise StreamError("%s %d" % (ERROR_TEXTS[ERR_TYPE], ptype), pos, ERR_TYPE)
            code = order_error(ptype, self.in_job, self.in_page)
            if code:
                raise StreamError("%s: %s" % (ERROR_TEXTS[code], TYPE_NAMES[ptype]), pos, code)
            body_at = pos + HEADER.size
            if len(data) - body_at < length:
                raise StreamError("stream ends inside the body of a %s packet (%d of %d bytes)" %
                                  (TYPE_NAMES[ptype], len(data) - body_at, length), pos)
            body = data[body_at:body_at + length]
            rec = {"packet": index, "offset": pos, "type": ptype, "name": TYPE_NAMES[ptype],
                   "length": length}
            extra = []
            if ptype == 1:
                self.page_data.append(body)
            else:
                if length % ITEM.size:
                    raise StreamError("malformed control body: %d bytes is not a whole number "
                                      "of 6-byte items" % length, pos)
                items = [ITEM.unpack_from(body, at) for at in range(0, length, ITEM.size)]
                if ptype == 2:
                    self.block = [0] * 10
                for item_id, value in items:
                    if 1 <= item_id <= 9:
                        self.block[item_id] = value
                rec["items"] = [{"id": i, "value": v} for i, v in items]
                rec["settings"] = {ITEM_NAMES[i]: self.block[i] for i in range(1, 10)}
                extra = self._transition(ptype)
            yield rec
            yield from extra
            pos = body_at + length
            index += 1
        if (self.in_job or self.in_page) and not self.allow_open:
            raise StreamError("stream ends inside a %s" % ("page" if self.in_page else "job"),
                              pos)

    def _transition(self, ptype):
        if ptype == 2:
            self.in_job = True
            self.job_no += 1
        elif ptype == 3:
            self.in_job = False
        elif ptype == 4:
            self.in_page = True
            self.page_data = []
            self.page_settings = list(self.block)
        elif ptype == 5:
            self.in_page = False
            summary = self._page_summary()
            self.page_no += 1
            return [summary]
        return []

    def _page_summary(self):
        s = self.page_settings
        width, height, fmt = s[5], s[6], s[7]
        coded = b"".join(self.page_data)
        rec = {"page": self.page_no, "job": self.job_no, "width": width, "height": height,
               "coding": fmt, "coding_name": coding_name(fmt), "data_packets": len(self.page_data),
               "data_bytes": len(coded), "data_sha256": hashlib.sha256(coded).hexdigest()}
        result = rowcodec.decode_page(fmt, width, coded, height)
        if result is None:
            rec["decoded"] = False
            return rec
        rows, bad = result
        packed = b"".join(rows)
        rec["decoded"] = True
        rec["rows"] = len(rows)
        rec["rows_sha256"] = hashlib.sha256(packed).hexdigest()
        if bad:
            rec["bad_lines"] = bad
        return rec
