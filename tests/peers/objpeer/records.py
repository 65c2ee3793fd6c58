"""Open records of stored objects and stream jobs, with the operations each
class offers.  An operation a class lacks is simply not defined here; the
request handlers refuse it with 0x8008 and leave the handle open."""

from . import consts as C


class StoreRecord:
    def __init__(self, responder, rec):
        self.r = responder
        self.rec = rec

    @property
    def oid(self):
        return self.rec.oid

    @property
    def store(self):
        return self.r.store

    def close(self, session):
        rec = self.rec
        forward = (rec.oid >> 24) == C.CL_DOCUMENT and rec.signalled
        st = self.store.close(rec)
        if st == C.ST_OK and forward and rec.oid not in self.r.job_queue:
            self.r.job_queue.append(rec.oid)
        return st

    def drop(self, session):
        self.store.close(self.rec)

    def write_attribute(self, op, vtype, attr, index, value, word):
        return self.store.write_attr(self.rec, op, vtype, attr, index, value)

    def read_attribute(self, attr, index, size):
        return self.store.read_attr(self.rec, attr, index, size)

    def signal_event(self, event, value):
        self.rec.signalled = True
        self.rec.signal_words = (event, value)
        return C.ST_OK

    def set_data_context(self, dtype, item, mode):
        return self.store.set_dc(self.rec, dtype, item, mode)

    def end_data_context(self):
        return self.store.end_dc(self.rec)

    def write_data(self, data):
        return self.store.write_data(self.rec, data)

    def read_data(self, maximum):
        return self.store.read_data(self.rec, maximum)

    def get_data_context(self):
        return self.store.get_dc_record(self.rec)

    def delete_data(self, dtype, first, count):
        return self.store.delete_data(self.rec, dtype, first, count)

    def get_id(self):
        return C.ST_OK, self.rec.oid

    def delete_object(self):
        return self.store.delete(self.rec)

    def set_parent(self, parent):
        return self.store.set_parent(self.rec, parent)

    def get_parent(self):
        return C.ST_OK, self.store.get_parent(self.rec)

    def begin_enum(self, kind, cls, keyform, attr, key):
        return self.store.begin_enum(self.rec, kind, cls, keyform, attr, key)

    def end_enum(self, h):
        return self.store.end_enum(self.rec, h)

    def read_enum(self, h, size):
        return self.store.read_enum(self.rec, h, size)

    def move_folder(self, reserved, parent, rename):
        return self.store.move_folder(self.rec, parent, rename)

    def unique_child_name(self, name, limit, prefer_bare, style, rename):
        return self.store.unique_name(self.rec.oid, name, prefer_bare, style, rename, limit)


class StreamRecord:
    def __init__(self, responder, job):
        self.r = responder
        self.job = job

    @property
    def oid(self):
        return self.job.oid

    def close(self, session):
        self.r.streams.release(self.job)
        return C.ST_OK

    def drop(self, session):
        self.close(session)

    def write_attribute(self, op, vtype, attr, index, value, word):
        return self.job.write_attr(op, vtype, attr, index, value)

    def read_attribute(self, attr, index, size):
        return self.job.read_attr(attr, index, size)

    def signal_event(self, event, value):
        if event == C.A_STREAM_READY_EVENT:
            self.job.ready = True
        return C.ST_OK

    def write_stream(self, data, last):
        return self.job.write(data, last)

    def read_data(self, maximum):
        return self.job.read(maximum)

    def get_id(self):
        return C.ST_OK, self.job.oid

    def delete_object(self):
        return C.ST_OK
