"""Server-job slots of one session: copy data, copy or delete folder (one
slot), copy document.  Status 0 none, 1 queued, 2 running, 3 done, 4 failed;
a finished job is reported by one poll and the slot returns to 0.

The work itself runs when the job starts; `hold` polls answer 2 (running)
before the outcome so that clients' poll loops can be exercised."""

COPY_DATA = "copy-data"
FOLDER = "folder"
COPY_DOC = "copy-doc"

NONE, QUEUED, RUNNING, DONE, FAILED = 0, 1, 2, 3, 4


class Slot:
    def __init__(self):
        self.status = NONE
        self.result = 0
        self.hold = 0


class JobSlots:
    def __init__(self):
        self.slots = {COPY_DATA: Slot(), FOLDER: Slot(), COPY_DOC: Slot()}

    def busy(self, kind):
        return self.slots[kind].status in (QUEUED, RUNNING) or (
            self.slots[kind].status in (DONE, FAILED) and self.slots[kind].hold > 0)

    def finish(self, kind, ok, result, hold):
        s = self.slots[kind]
        s.status = DONE if ok else FAILED
        s.result = result if ok else 0
        s.hold = hold

    def poll(self, kind):
        """Returns (status, result) as one poll reports them."""
        s = self.slots[kind]
        if s.status in (DONE, FAILED) and s.hold > 0:
            s.hold -= 1
            return RUNNING, 0
        status, result = s.status, s.result
        if status in (DONE, FAILED):
            s.status, s.result = NONE, 0
        return status, result
