#!/usr/bin/python3
"""Reads the tool box's preferences from a key-store file on its own.

Walks the key tree of the SQLite file to the tool box's key and prints one
line per value: "<section>.<name>=<value>"; a [Data] record is unpacked with
struct as "<name>.<field>=<value>" lines, its length as "<name>.len".
"""
import sqlite3
import struct
import sys

KEY = ["Software", "Vantor", "Orvella Desktop Manager", "Orvella Toolbar"]
RECORD = struct.Struct("<II260s260sIIIIIffff1172s")
FIELDS = ["kind", "enabled", "program", "arguments", "file_type", "image_type",
          "resolution", "paper", "units", "width", "height", "custom_width",
          "custom_height", "devmode"]


def child(db, parent, name):
    row = db.execute("SELECT id FROM keys WHERE parent=? AND name=? COLLATE NOCASE",
                     (parent, name)).fetchone()
    return row[0] if row else None


def main():
    db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
    key = 1
    for part in KEY:
        key = child(db, key, part)
        if key is None:
            return
    for section in ("Position", "Preference", "Data"):
        sect = child(db, key, section)
        if sect is None:
            continue
        for name, vtype, data in db.execute(
                "SELECT name, type, data FROM key_values WHERE key=? ORDER BY name", (sect,)):
            if section != "Data":
                print("%s.%s=%s" % (section, name, data))
                continue
            blob = bytes(data)
            print("%s.len=%d" % (name, len(blob)))
            if len(blob) != RECORD.size:
                continue
            for field, value in zip(FIELDS, RECORD.unpack(blob)):
                if field in ("program", "arguments"):
                    value = value.split(b"\0", 1)[0].decode()
                elif field == "devmode":
                    value = value.hex() if any(value) else "0"
                elif isinstance(value, float):
                    value = "%.1f" % value
                print("%s.%s=%s" % (name, field, value))


if __name__ == "__main__":
    main()
