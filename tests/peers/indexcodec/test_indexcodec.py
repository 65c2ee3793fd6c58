#!/usr/bin/python3
"""Self-tests of indexcodec.py: golden byte vectors written out by hand from
the wire tables, round trips of random messages, malformed messages."""

import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import codec  # noqa: E402
import packed  # noqa: E402
import wire  # noqa: E402

TOOL = os.path.join(HERE, "indexcodec.py")
PYTHON = sys.executable or "/usr/bin/python3"


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


def request(op, handle=7, **args):
    return {"dir": "request", "op": op, "handle": handle, "args": args}


def reply(op, status, handle=7, **results):
    return {"dir": "reply", "op": op, "handle": handle, "status": status, "results": results}


QUERY_ABC = {"creators": [5, 0], "owners": [], "types": [], "keywords": [], "scope": 1,
             "match": 0, "from": 0, "to": 0, "pattern": "abc"}

# (message, bytes) pairs written out from the wire tables.
GOLDEN = [
    # Opcode and handle only.
    (request(0, 0), h("00000000 00000000")),
    (request(2, 0x9FFFFFFF), h("02000000 ffffff9f")),
    # A string of three characters and its NUL fill the word: the next word follows.
    (request(3, table=1, name="abc", after=-1),
     h("03000000 07000000 01000000 61626300 ffffffff")),
    # Five string bytes, three zero bytes, then the word.
    (request(3, table=0, name="abcd", after=2),
     h("03000000 07000000 00000000 61626364 00000000 02000000")),
    # A message that ends with a string is not padded: 16 and 17 bytes.
    (request(7, table=2, name="abc"), h("07000000 07000000 02000000 61626300")),
    (request(4, table=0, id=9, name=""), h("04000000 07000000 00000000 09000000 00")),
    # The empty string is one NUL; the next item starts three bytes later.
    (reply(16, 0, creator="", owner="Al", keywords="", created=0x01020304),
     h("10000000 07000000 00000000 00000000 416c0000 00000000 04030201")),
    # The query with one creator (5 and the closing 0) packs into 44 bytes.
    (request(23, document=0x06000010, query=QUERY_ABC),
     h("17000000 07000000 10000006"
       "02000000 05000000 00000000 00000000 00000000 00000000"
       "01000000 00000000 00000000 00000000 61626300")),
    # An empty pattern still takes a word; domain of range 2 with two ids.
    (request(21, query=dict(QUERY_ABC, creators=[], scope=0, pattern=""),
             domain={"range": 2, "ids": [0x06000001, -1]}),
     h("15000000 07000000"
       "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
       "02000000 02000000 01000006 ffffffff")),
    (reply(22, 0, hits={"range": 2, "hits": [[17, 100], [18, 0]]}),
     h("16000000 07000000 00000000 02000000 02000000 11000000 64000000 12000000 00000000")),
    (reply(23, 0, marking={"markers": [[1, 10, 20, 30, 40, 40]]}),
     h("17000000 07000000 00000000 01000000"
       "01000000 0a000000 14000000 1e000000 28000000 28000000")),
    (reply(23, 0, marking={"markers": []}), h("17000000 07000000 00000000 00000000")),
    # Results sent only with status 0.
    (reply(21, 4), h("15000000 07000000 04000000")),
    (reply(11, 0, items=[3, 4]), h("0b000000 07000000 00000000 02000000 03000000 04000000")),
    (reply(12, 0, names="a,b", count=2),
     h("0c000000 07000000 00000000 612c6200 02000000")),
    # Results sent whatever the status.
    (reply(7, 4, id=0), h("07000000 07000000 04000000 00000000")),
    (reply(6, 5, name=""), h("06000000 07000000 05000000 00")),
    # A reply without its status word (opcode not served).
    ({"dir": "reply", "op": 28, "handle": 7, "status": None, "results": {}},
     h("1c000000 07000000")),
    # Transport: chunks, fetch, stored-reply notice.
    (request(24, total=101, data="01020304ff"),
     h("18000000 07000000 65000000 01020304 ff")),
    (request(26, token=0x9FFFFFFF, data=""), h("1a000000 07000000 ffffff9f")),
    (request(27, token=1, max=100), h("1b000000 07000000 01000000 64000000")),
    (reply(24, 0, token=5), h("18000000 07000000 00000000 05000000")),
    (reply(27, 0, data={"count": 3, "hex": "aabbcc"}),
     h("1b000000 07000000 00000000 03000000 aabbcc")),
    (reply(28, 0, token=1, total=101), h("1c000000 07000000 00000000 01000000 65000000")),
    (reply(0, 0, active=1), h("00000000 07000000 00000000 01000000")),
    # Words signed and unsigned as each field is defined.
    (reply(14, 0, mask=0xFFFFFFFF), h("0e000000 07000000 00000000 ffffffff")),
    (request(17, handle=0xFFFFFFFF, document=-0x80000000, created=0x7FFFFFFF, creator=0, owner=-1),
     h("11000000 ffffffff 00000080 ffffff7f 00000000 ffffffff")),
]


class Golden(unittest.TestCase):
    def test_encode_gives_the_written_bytes(self):
        for msg, data in GOLDEN:
            with self.subTest(op=msg["op"], dir=msg["dir"]):
                self.assertEqual(codec.encode(msg).hex(), data.hex())

    def test_decode_gives_the_message(self):
        for msg, data in GOLDEN:
            with self.subTest(op=msg["op"], dir=msg["dir"]):
                self.assertEqual(codec.decode(msg["dir"], data), msg)

    def test_query_packs_into_44_bytes(self):
        self.assertEqual(len(packed.pack_query(QUERY_ABC)), 44)

    def test_bare_header(self):
        b = wire.Builder(5, 7)
        self.assertEqual(b.bytes(), h("05000000 07000000"))


class Malformed(unittest.TestCase):
    CASES = [
        ("six bytes", "request", h("05000000 0700"), 20),
        ("word missing", "request", h("05000000 07000000 01000000"), 20),
        ("string without NUL", "request", h("07000000 07000000 00000000 616263"), 20),
        ("marking of 3 in 60 bytes", "reply",
         h("17000000 07000000 00000000 03000000") + bytes(56), 4),
        ("negative domain count", "request",
         h("15000000 07000000") + packed.pack_query(QUERY_ABC) + h("02000000 ffffffff"), 4),
        ("query pattern without NUL", "request",
         h("17000000 07000000 01000000") + bytes(32) + b"abcd", 4),
        ("bytes behind the last item", "request", h("0e000000 07000000 01000000 00000000"), 20),
        ("non-zero fill", "request", h("03000000 07000000 01000000 61626364 00ff0000 02000000"),
         20),
    ]

    def test_cases(self):
        for name, direction, data, status in self.CASES:
            with self.subTest(name):
                with self.assertRaises(wire.DecodeError) as ctx:
                    codec.decode(direction, data)
                self.assertEqual(ctx.exception.status, status)

    def test_damaged_messages_decode_or_fail_cleanly(self):
        import random
        import randmsg
        gen, rnd = randmsg.Gen(9), random.Random(9)
        for _ in range(1500):
            msg = gen.message()
            data = bytearray(codec.encode(msg))
            for _ in range(rnd.randint(1, 4)):
                pick = rnd.random()
                if pick < 0.4 and data:
                    data[rnd.randrange(len(data))] = rnd.getrandbits(8)
                elif pick < 0.7 and data:
                    del data[rnd.randrange(len(data)):]
                else:
                    data += bytes(rnd.getrandbits(8) for _ in range(rnd.randint(1, 9)))
            try:
                again = codec.decode(msg["dir"], bytes(data))
            except wire.DecodeError:
                continue
            # Whatever decodes is a message that encodes to the same bytes.
            self.assertEqual(codec.encode(again), bytes(data))

    def test_encode_refuses_bad_messages(self):
        bad = [
            request(3, table=0, name="a\0b", after=0),
            request(5, table=0),                       # argument missing
            request(5, table=0, id=1, extra=2),        # argument too many
            request(5, table=0, id=0x100000000),       # does not fit 32 bits
            reply(21, 4, job=1),                       # results only with status 0
        ]
        for msg in bad:
            with self.subTest(msg=msg):
                with self.assertRaises(ValueError):
                    codec.encode(msg)


class CommandLine(unittest.TestCase):
    def run_tool(self, args, text=""):
        proc = subprocess.run([PYTHON, TOOL] + args, input=text.encode(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        return proc.returncode, proc.stdout.decode()

    def test_gen_decode_encode_round_trip(self):
        code, out = self.run_tool(["gen", "--seed", "11", "--count", "400"])
        self.assertEqual(code, 0)
        generated = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(len(generated), 400)
        ops = {(m["dir"], m["op"]) for m in generated}
        self.assertGreater(len(ops), 50)  # most shapes appear
        hex_lines = "".join("%s %d %s\n" % (m["dir"], m["op"], m["hex"]) for m in generated)
        code, out = self.run_tool(["decode"], hex_lines)
        self.assertEqual(code, 0, out[:500])
        decoded = [json.loads(line) for line in out.splitlines()]
        for m in generated:
            m.pop("hex")
        self.assertEqual(decoded, generated)
        code, out = self.run_tool(["encode"], "".join(json.dumps(m) + "\n" for m in decoded))
        self.assertEqual(code, 0)
        self.assertEqual(out, hex_lines)

    def test_gen_covers_edge_values(self):
        code, out = self.run_tool(["gen", "--seed", "5", "--count", "1000"])
        self.assertEqual(code, 0)
        text = out
        msgs = [json.loads(line) for line in text.splitlines()]
        lengths = [len(m["hex"]) // 2 for m in msgs]
        self.assertLess(min(lengths), 9)
        self.assertGreater(max(lengths), 4000)
        self.assertIn('"name": ""', text)
        self.assertIn("4294967295", text)
        self.assertIn("-2147483648", text)
        self.assertIn('"ids": []', text)

    def test_decode_reports_errors_per_line(self):
        lines = "reply 1c00000007000000\nrequest 0500\nreply 3 1c00000007000000\n"
        code, out = self.run_tool(["decode"], lines)
        self.assertEqual(code, 1)
        rows = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(rows[0]["op"], 28)
        self.assertEqual(rows[1]["status"], 20)
        self.assertIn("opcode 28 where 3", rows[2]["error"])

    def test_items_tokens(self):
        msg = request(21, query=QUERY_ABC, domain={"range": 2, "ids": [1, -2]})
        code, out = self.run_tool(["items"], json.dumps(msg) + "\n")
        self.assertEqual(code, 0)
        self.assertEqual(out.split(), ["21", "7", "q:5,0////1/0/0/0/616263", "d:2/1,-2"])


if __name__ == "__main__":
    unittest.main()
