#!/usr/bin/python3
"""Self-tests of psfpeer.py: golden byte streams written out by hand from the
packet tables, run through the command line."""

import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "psfpeer.py")
PYTHON = sys.executable or "/usr/bin/python3"
sys.dont_write_bytecode = True

# Start job, version-3 block, mask 0x1FE: ids 2 to 9, 8 + 8 * 6 = 56 bytes.
START_JOB_56 = bytes.fromhex(
    "4543" "0200" "30000000"
    "0200" "02020000"   # writer version 0x0202
    "0300" "58020000"   # 600 dpi across
    "0400" "58020000"   # 600 dpi down
    "0500" "c0120000"   # 4800 pixels
    "0600" "c8190000"   # 6600 lines
    "0700" "04410000"   # data format 0x4104
    "0800" "02000000"   # paper source 2
    "0900" "01000000")  # quality 1

END_JOB = bytes.fromhex("4543" "0300" "00000000")
END_PAGE = bytes.fromhex("4543" "0500" "00000000")


def start_page(height):
    return bytes.fromhex("4543" "0400" "06000000" "0600") + height.to_bytes(4, "little")


def data_packet(body):
    return bytes.fromhex("4543" "0100") + len(body).to_bytes(4, "little") + body


def start_job(items):
    body = b"".join(i.to_bytes(2, "little") + v.to_bytes(4, "little") for i, v in items)
    return bytes.fromhex("4543" "0200") + len(body).to_bytes(4, "little") + body


class Bits:
    """Bits in stream order, packed least significant bit first."""

    def __init__(self):
        self.bits = ""

    def add(self, bits):
        self.bits += bits
        return self

    def fill_to(self, multiple, free=0):
        while (len(self.bits) + free) % multiple:
            self.bits += "0"
        return self

    def data(self):
        padded = self.bits + "0" * (-len(self.bits) % 8)
        return bytes(int(padded[i:i + 8][::-1], 2) for i in range(0, len(padded), 8))


EOL = "000000000001"
WHITE_0, WHITE_3, WHITE_4, WHITE_8, WHITE_64 = "00110101", "1000", "1011", "10011", "11011"
BLACK_1, BLACK_4, BLACK_8 = "010", "011", "000101"
ROW_A = bytes([0b00011110, 0b00000001])  # white 3, black 4, white 8, black 1
ROW_B = bytes([0b11110000, 0b00001111])  # black 4, white 8, black 4


def device_raster_page(bad_middle=False):
    """Three 16-pixel lines in the device raster coding: a one-dimensional
    line behind the first-line prefix 11, a line escaped into raw pixel bits,
    and a two-dimensional line equal to its reference; each coded line is
    filled to a byte boundary; five EOL-plus-1 codes end the page."""
    b = Bits()
    b.add("11" + EOL + "1" + WHITE_3 + BLACK_4 + WHITE_8 + BLACK_1).fill_to(8)
    if bad_middle:
        b.add("00" + EOL + "1" + WHITE_64).fill_to(8)  # a run past the width
    raw = "".join(format(x, "08b") for x in ROW_B)
    b.add("00" + EOL + "1" + "000000001" + raw)
    b.add("00" + EOL + "0" + "1" * 4).fill_to(8)  # V0 at each of three changes and the end
    for _ in range(5):
        b.add(EOL + "1")
    return b.fill_to(16).data()


def run_dump(stream, *extra):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "job.psf")
        with open(path, "wb") as f:
            f.write(stream)
        proc = subprocess.run([PYTHON, PEER, "dump", path] + list(extra),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    lines = [json.loads(line) for line in proc.stdout.decode().splitlines()]
    return proc.returncode, lines


class GoldenStreams(unittest.TestCase):
    def test_start_job_of_56_bytes(self):
        self.assertEqual(len(START_JOB_56), 56)
        code, lines = run_dump(START_JOB_56 + END_JOB)
        self.assertEqual(code, 0, lines)
        self.assertEqual(len(lines), 2)
        job = lines[0]
        self.assertEqual((job["type"], job["name"], job["length"]), (2, "start job", 48))
        self.assertEqual([i["id"] for i in job["items"]], list(range(2, 10)))
        self.assertEqual(job["settings"], {
            "model_flag": 0, "writer_version": 0x202, "x_dpi": 600, "y_dpi": 600,
            "width": 4800, "height": 6600, "format": 0x4104, "paper_source": 2, "quality": 1})
        self.assertEqual((lines[1]["type"], lines[1]["offset"], lines[1]["length"]), (3, 56, 0))

    def test_uncompressed_page_rows_and_block_carried_over(self):
        width, height = 16, 3
        rows = [b"\xff\x00", b"\x81\x18", b"\x00\x01"]
        head = start_job([(5, width), (6, 99), (7, 262), (12, 77)])
        stream = head + start_page(height) + data_packet(rows[0]) + \
            data_packet(rows[1] + rows[2]) + END_PAGE + END_JOB
        code, lines = run_dump(stream)
        self.assertEqual(code, 0, lines)
        self.assertEqual([line.get("type") for line in lines], [2, 4, 1, 1, 5, None, 3])
        # Id 12 is listed but does not reach the block.
        self.assertEqual(lines[0]["items"][-1], {"id": 12, "value": 77})
        self.assertEqual(lines[1]["settings"]["width"], width)  # kept from the job
        self.assertEqual(lines[1]["settings"]["height"], height)  # the page's own
        page = lines[5]
        self.assertEqual((page["page"], page["width"], page["height"], page["coding"]),
                         (0, width, height, 262))
        self.assertTrue(page["decoded"])
        self.assertEqual(page["rows"], 3)
        self.assertEqual(page["rows_sha256"], hashlib.sha256(b"".join(rows)).hexdigest())
        self.assertEqual(page["data_bytes"], 6)
        self.assertEqual(page["data_packets"], 2)

    def test_one_is_white_rows_are_inverted_and_odd_widths_unpacked(self):
        # Width 12, rows back to back: row 0 = 1111 0000 1111, row 1 = 0000 0000 0001,
        # in 265 (1 = white) the bits are inverted.
        bits = "111100001111" + "000000000001"
        coded = bytes(int(bits[i:i + 8], 2) ^ 0xFF for i in range(0, 24, 8))
        stream = start_job([(5, 12), (7, 265)]) + start_page(2) + data_packet(coded) + \
            END_PAGE + END_JOB
        code, lines = run_dump(stream)
        self.assertEqual(code, 0, lines)
        page = lines[4]
        self.assertEqual(page["rows"], 2)
        want = bytes([0xF0, 0xF0, 0x00, 0x10])
        self.assertEqual(page["rows_sha256"], hashlib.sha256(want).hexdigest())

    def test_device_raster_page_reports_its_coding(self):
        coded = device_raster_page()
        stream = START_JOB_56 + start_page(3) + data_packet(coded[:5]) + data_packet(coded[5:]) + \
            END_PAGE + END_JOB
        code, lines = run_dump(stream)
        self.assertEqual(code, 0, lines)
        page = lines[5]
        self.assertEqual((page["coding"], page["coding_name"]),
                         (0x4104, "device raster selector 4"))
        self.assertEqual(page["data_sha256"], hashlib.sha256(coded).hexdigest())
        # Width 4800 from the job; the page's rows are 16 pixels wide in this
        # stream, so decode it again with a job of width 16.
        stream = start_job([(5, 16), (7, 0x1104)]) + start_page(3) + data_packet(coded) + \
            END_PAGE + END_JOB
        code, lines = run_dump(stream)
        self.assertEqual(code, 0, lines)
        page = lines[4]
        self.assertTrue(page["decoded"])
        self.assertEqual(page["rows"], 3)
        self.assertNotIn("bad_lines", page)
        self.assertEqual(page["rows_sha256"], hashlib.sha256(ROW_A + ROW_B + ROW_B).hexdigest())

    def test_two_jobs_in_one_stream(self):
        one = START_JOB_56 + start_page(1) + END_PAGE + END_JOB
        code, lines = run_dump(one + one)
        self.assertEqual(code, 0, lines)
        pages = [line for line in lines if "page" in line]
        self.assertEqual([(p["page"], p["job"]) for p in pages], [(0, 1), (1, 2)])

    def test_faults(self):
        page = start_page(1)
        cases = [
            ("start page before any job", page, 1, 0),
            ("print data outside a job", data_packet(b"ab"), 1, 0),
            ("end job outside a job", END_JOB, 1, 0),
            ("second start job", START_JOB_56 + START_JOB_56, 3, 56),
            ("end job with a page open", START_JOB_56 + page + END_JOB, 4, 70),
            ("start page with a page open", START_JOB_56 + page + page, 4, 70),
            ("print data outside a page", START_JOB_56 + data_packet(b"x"), 2, 56),
            ("end page without a page", START_JOB_56 + END_PAGE, 2, 56),
            ("wrong magic", bytes.fromhex("4443" "0200" "00000000"), 7, 0),
            ("type 0", bytes.fromhex("4543" "0000" "00000000"), 8, 0),
            ("type 6", START_JOB_56 + bytes.fromhex("4543" "0600" "00000000"), 8, 56),
        ]
        for name, stream, want_code, offset in cases:
            with self.subTest(name):
                code, lines = run_dump(stream)
                self.assertEqual(code, 1)
                self.assertEqual(lines[-1]["code"], want_code, lines[-1])
                self.assertEqual(lines[-1]["offset"], offset)
                self.assertTrue(lines[-1]["error"])

    def test_malformed_streams(self):
        cases = [
            ("body not whole items", bytes.fromhex("4543" "0200" "05000000" "0200020200")),
            ("cut header", START_JOB_56 + bytes.fromhex("4543" "04")),
            ("cut body", START_JOB_56[:50]),
            ("job left open", START_JOB_56),
            ("page left open", START_JOB_56 + start_page(1)),
        ]
        for name, stream in cases:
            with self.subTest(name):
                code, lines = run_dump(stream)
                self.assertEqual(code, 1)
                self.assertIn("error", lines[-1])
                self.assertNotIn("code", lines[-1])

    def test_open_job_allowed_on_request(self):
        code, lines = run_dump(START_JOB_56 + start_page(1), "--allow-open")
        self.assertEqual(code, 0, lines)
        self.assertEqual(len(lines), 2)

    def test_missing_file(self):
        proc = subprocess.run([PYTHON, PEER, "dump", os.path.join(HERE, "no-such-file.psf")],
                              stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 2)
        self.assertIn("error", json.loads(proc.stdout.decode().splitlines()[0]))


class LineDecoding(unittest.TestCase):
    """The line decoders, in-process; libtiff (through PIL) codes the pages
    that check the code tables and the two-dimensional modes."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, HERE)
        import faxdecode
        cls.fax = faxdecode

    def test_mh_white_line_of_1728(self):
        b = Bits().add(EOL + "010011011" + WHITE_0)  # make-up 1728, terminating 0
        b.fill_to(16, free=12)
        for _ in range(5):
            b.add(EOL)
        rows, bad = self.fax.decode(257, 1728, b.fill_to(16).data())
        self.assertEqual((rows, bad), ([bytes(216)], 0))

    def test_uncompressed_fill_and_cut_row(self):
        import rowcodec
        # Width 12, three rows (36 bits) and 12 fill bits up to 48.
        page = bytes([0xFF, 0xF0, 0x00, 0x80, 0x00, 0x00])
        rows, bad = rowcodec.decode_page(262, 12, page, 3)
        self.assertEqual((rows, bad), ([b"\xff\xf0", b"\x00\x00", b"\x80\x00"], 0))
        # Without a height every whole row counts.
        self.assertEqual(len(rowcodec.decode_page(262, 12, page)[0]), 4)
        # A set bit behind the rows, or a whole surplus word.
        rows, bad = rowcodec.decode_page(262, 16, bytes([0xFF, 0xFF, 0x01]), 1)
        self.assertEqual((rows, bad), ([b"\xff\xff"], 1))
        self.assertEqual(rowcodec.decode_page(262, 16, bytes(6), 2)[1], 1)
        # Fewer rows than the height: what there is.
        self.assertEqual(rowcodec.decode_page(265, 8, b"\xff\x00", 5), ([b"\x00", b"\xff"], 0))

    def test_device_raster_bad_line_is_dropped(self):
        rows, bad = self.fax.decode(260, 16, device_raster_page(bad_middle=True))
        self.assertEqual(rows, [ROW_A, ROW_B, ROW_B])
        self.assertEqual(bad, 1)

    def test_random_data_never_breaks_a_decoder(self):
        import random
        import rowcodec
        rnd = random.Random(3)
        for _ in range(1500):
            width = rnd.choice([1, 7, 8, 16, 100])
            coding = rnd.choice([257, 258, 259, 260, 261, 262, 265, 0x1104, 0x4104])
            data = bytes(rnd.getrandbits(8) for _ in range(rnd.randint(0, 200)))
            rows, bad = rowcodec.decode_page(coding, width, data, rnd.randint(0, 5))
            self.assertTrue(all(len(r) == (width + 7) // 8 for r in rows))
            self.assertGreaterEqual(bad, 0)

    def test_pages_coded_by_libtiff(self):
        import io
        import random
        from PIL import Image

        rnd = random.Random(7)
        for trial in range(12):
            width = rnd.choice([8, 13, 100, 1728, 2500, 5000])
            height = rnd.randint(1, 8)
            img = Image.new("1", (width, height), 0)
            px = img.load()
            for y in range(height):
                x, colour = 0, rnd.randint(0, 1)
                while x < width:
                    run = rnd.choice([1, 2, 3, 5, 10, 63, 64, 65, 200, 1800, 2600])
                    for xx in range(x, min(width, x + run)):
                        px[xx, y] = colour
                    x += run
                    colour ^= 1
            for compression, encoding, info in (("group3", 257, {}),
                                                ("group3", 258, {"tiffinfo": {292: 1}}),
                                                ("group4", 259, {})):
                with self.subTest(trial=trial, encoding=encoding, width=width):
                    buf = io.BytesIO()
                    img.save(buf, format="TIFF", compression=compression, **info)
                    tiff = Image.open(io.BytesIO(buf.getvalue()))
                    tags = tiff.tag_v2
                    raw = buf.getvalue()
                    data = b"".join(raw[o:o + n] for o, n in zip(tags[273], tags[279]))
                    if encoding == 258:
                        self.assertEqual(tags[292] & 1, 1)
                    # PIL writes these pages with 1 = the coded black (min-is-black).
                    self.assertEqual(tags[262], 1)
                    rows, bad = self.fax.decode(encoding, width, data,
                                                lsb_first=(tags.get(266, 1) == 2))
                    per_row = (width + 7) // 8
                    want = [img.tobytes()[y * per_row:(y + 1) * per_row] for y in range(height)]
                    self.assertEqual(bad, 0)
                    self.assertEqual(rows, want)


if __name__ == "__main__":
    unittest.main()
