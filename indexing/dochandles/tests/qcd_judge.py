"""Outside judges of the local save and compound-document tests.

  qcd_judge.py dump FILE          olefile's view of a compound document:
      DocHeader pages=3 title=Quarterly report
      DocInternal last=2 status=0
      Page0 items=PageData,PageHdr,PageTimes
      Page0/PageData link=/path/x_P0.dpg
      Page0/PageHdr width=64 height=40 xres=200 yres=200 inch=1 type=5 annot=0
  qcd_judge.py pixels FILE FRAME  PIL's pixels of a page (after tiffcp -c none):
      WxH MODE MD5-OF-PIXELS
"""
import hashlib
import os
import struct
import subprocess
import sys


def dump(path):
    import olefile
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    names = ["/".join(p) for p in ole.listdir(streams=True, storages=True)]
    out = []
    h = ole.openstream("DocHeader").read()
    title = h[4:104].split(b"\0")[0].decode("utf-8")
    pages = struct.unpack_from("<i", h, 116)[0]
    out.append("DocHeader size=%d pages=%d title=%s" % (len(h), pages, title))
    d = ole.openstream("DocInternal").read()
    _, last, status = struct.unpack_from("<IiI", d, 0)
    out.append("DocInternal size=%d last=%d status=%d" % (len(d), last, status))
    storages = sorted((n for n in names if "/" not in n and n.startswith("Page")),
                      key=lambda n: int(n[4:]))
    for p in storages:
        items = sorted(n.split("/")[1] for n in names if n.startswith(p + "/"))
        out.append("%s items=%s" % (p, ",".join(items)))
        for item in items:
            data = ole.openstream(p + "/" + item).read()
            if item in ("PageData", "PageAnot", "PageThumbnail"):
                out.append("%s/%s link=%s" % (p, item, data.split(b"\0")[0].decode("utf-8")))
            elif item == "PageHdr":
                f = struct.unpack_from("<7I", data, 0)
                out.append("%s/PageHdr width=%d height=%d xres=%d yres=%d inch=%d type=%d"
                           " annot=%d" % ((p,) + f))
    print("\n".join(out))


def pixels(path, frame):
    from PIL import Image
    plain = path + ".plain.tif"
    subprocess.run(["tiffcp", "-c", "none", path, plain], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        im = Image.open(plain)
        im.seek(frame)
        mode = im.mode
        data = im.tobytes()
        print("%dx%d %s %s" % (im.size[0], im.size[1], mode, hashlib.md5(data).hexdigest()))
    finally:
        os.remove(plain)


def main():
    if sys.argv[1] == "dump":
        dump(sys.argv[2])
    elif sys.argv[1] == "pixels":
        pixels(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
