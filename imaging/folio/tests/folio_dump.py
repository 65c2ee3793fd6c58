"""Prints what olefile finds in a compound document, one fact per line:

  DocHeader size=248 version=1 reserved=0 title=Untitled word112=4 pages=2 ctime=... mtime=...
  DocInternal size=12 counter=0 last=-1 status=0
  Page0 items=PageData,PageHdr,PageTimes
  Page0/PageData link=/path/x_P0.dpg size=16
  Page0/PageHdr size=48 width=... height=... xres=... yres=... inch=1 type=5 annot=0 reserved=0
  Page0/PageTimes size=28 set=0,3,4
  Page0/PageATempl size=... total=... count=...

Usage: folio_dump.py FILE
"""
import struct
import sys

import olefile


def main():
    ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
    names = ["/".join(p) for p in ole.listdir(streams=True, storages=True)]
    out = []
    if ole.exists("DocHeader"):
        h = ole.openstream("DocHeader").read()
        title = h[4:104].split(b"\0")[0].decode("latin-1")
        ctime, mtime, word, pages = struct.unpack_from("<IIIi", h, 104)
        reserved = int(any(h[1:4]) or any(h[120:248]))
        out.append("DocHeader size=%d version=%d reserved=%d title=%s word112=%d pages=%d"
                   " ctime=%d mtime=%d" % (len(h), h[0], reserved, title, word, pages, ctime,
                                           mtime))
    if ole.exists("DocInternal"):
        d = ole.openstream("DocInternal").read()
        counter, last, status = struct.unpack_from("<IiI", d, 0)
        out.append("DocInternal size=%d counter=%d last=%d status=%d" % (len(d), counter, last,
                                                                         status))
    pages = sorted((n for n in names if "/" not in n and n.startswith("Page")),
                   key=lambda n: int(n[4:]))
    for p in pages:
        items = sorted(n.split("/")[1] for n in names if n.startswith(p + "/"))
        out.append("%s items=%s" % (p, ",".join(items)))
        for item in items:
            data = ole.openstream(p + "/" + item).read()
            if item in ("PageData", "PageAnot", "PageThumbnail"):
                out.append("%s/%s link=%s size=%d" % (p, item,
                                                      data.split(b"\0")[0].decode("latin-1"),
                                                      len(data)))
            elif item == "PageHdr":
                f = struct.unpack_from("<7I", data, 0)
                out.append("%s/PageHdr size=%d width=%d height=%d xres=%d yres=%d inch=%d type=%d"
                           " annot=%d reserved=%d" % ((p, len(data)) + f +
                                                      (int(any(data[28:48])),)))
            elif item == "PageTimes":
                t = struct.unpack_from("<7I", data, 0)
                out.append("%s/PageTimes size=%d set=%s" % (
                    p, len(data), ",".join(str(i) for i in range(7) if t[i])))
            else:
                total, count = struct.unpack_from("<II", data, 0)
                out.append("%s/%s size=%d total=%d count=%d" % (p, item, len(data), total,
                                                               count))
    print("\n".join(out))


if __name__ == "__main__":
    main()
