"""Independent reader of a word-list file: prints one line per word,
   word occurrences x,y,w,h,page,mask ...
and a first line "W T P size"."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
w, t, p = struct.unpack_from("<III", data, 0)
print(w, t, p, len(data))
entries = [struct.unpack_from("<IBBH", data, 12 + 8 * i) for i in range(w + 1)]
text_at = 12 + 8 * (w + 1)
pos_at = text_at + t + 2
base = entries[0][0] if w else 0
k = 0
for ref, length, _, occ in entries[:w]:
    off = text_at + ref - base
    word = data[off:off + length].decode("latin-1")
    marks = []
    for _ in range(occ):
        x, y, wp, hp, mask = struct.unpack_from("<HHHHI", data, pos_at + 12 * k)
        marks.append("%d,%d,%d,%d,%d,%x" % (x, y, wp & 0xFFF, hp & 0xFFF,
                                            ((wp >> 12) << 4) | (hp >> 12), mask))
        k += 1
    print(word, occ, *marks)
