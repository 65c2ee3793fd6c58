#!/usr/bin/python3
"""The anchor of the tool box's preference benchmark.

Copies the key-store file (sqlite3's backup), then for every "run" line on
stdin reads the tool box's 17 values and writes them back, each read and each
write in its own transaction and with the same upsert as the key store, with
Python's sqlite3 on the copy. Answers "OK <hex of the five records read>" per run.
"""
import sqlite3
import sys

KEY = ["Software", "Vantor", "Orvella Desktop Manager", "Orvella Toolbar"]
NUMBERS = [("Position", n) for n in ("X", "Y", "Iconic", "Maximized", "ShowWindow")] + [
    ("Preference", n) for n in ("AlwaysOnTop", "SmallButtons", "Preview", "ShowTWAIN",
                                "ShowSetupButton", "PushButtonAction", "LastPage")]
RECORDS = [("Data", n) for n in ("FaxData", "EMailData", "CustomData0", "CustomData1",
                                 "CustomData2")]


def key_id(db, section, create):
    key = 1
    for part in KEY + [section]:
        row = db.execute("SELECT id FROM keys WHERE parent=? AND name=?", (key, part)).fetchone()
        if row is None:
            if not create:
                return None
            key = db.execute("INSERT INTO keys(parent, name) VALUES(?, ?)", (key, part)).lastrowid
        else:
            key = row[0]
    return key


def read(db, section, name):
    db.execute("BEGIN")
    key = key_id(db, section, False)
    row = None
    if key is not None:
        row = db.execute("SELECT type, data FROM key_values WHERE key=? AND name=?",
                         (key, name)).fetchone()
    db.execute("COMMIT")
    return row


def write(db, section, name, vtype, data):
    db.execute("BEGIN IMMEDIATE")
    key = key_id(db, section, True)
    db.execute("INSERT INTO key_values(key, name, type, data) VALUES(?, ?, ?, ?) "
               "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data",
               (key, name, vtype, data))
    db.execute("COMMIT")


def main():
    src = sqlite3.connect(sys.argv[1])
    db = sqlite3.connect(sys.argv[2], isolation_level=None)
    src.backup(db)
    src.close()
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA foreign_keys=ON")
    print("READY", flush=True)
    for line in sys.stdin:
        if line.strip() != "run":
            break
        numbers = [read(db, s, n) for s, n in NUMBERS]
        records = [read(db, s, n) for s, n in RECORDS]
        for (s, n), row in zip(NUMBERS, numbers):
            write(db, s, n, row[0], row[1])
        for (s, n), row in zip(RECORDS, records):
            write(db, s, n, row[0], row[1])
        print("OK " + b"".join(bytes(r[1]) for r in records).hex(), flush=True)


if __name__ == "__main__":
    main()
