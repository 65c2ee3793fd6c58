#!/usr/bin/python3
"""Self-test of relay_peer.py: the packet layout and a datagram from its
sender to its receiver through a slot table of its own."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "relay_peer.py")
sys.path.insert(0, HERE)
import relay_peer  # noqa: E402


class Layout(unittest.TestCase):
    def test_packet_fields_sit_at_their_offsets(self):
        p = relay_peer.packet({"tag": 0x1A2B3C, "verb": 3, "image": "/a/b.txt",
                               "source": "s", "name": "n" * 70, "comment": "c",
                               "origin": "o"})
        self.assertEqual(len(p), 724)
        self.assertEqual(struct.unpack_from("<III", p, 0), (724, 0x1A2B3C, 3))
        self.assertEqual(p[12:20], b"/a/b.txt")
        self.assertEqual(p[272:273], b"s")
        self.assertEqual(p[532:595], b"n" * 63)
        self.assertEqual(p[595], 0)
        self.assertEqual(p[596:597], b"c")
        self.assertEqual(p[660:661], b"o")
        self.assertEqual(relay_peer.fields(p)["name"], "n" * 63)

    def test_frames_carry_length_and_message_id(self):
        f = relay_peer.frame({"packet": {"verb": 1}, "tick": 0x00ABCD})
        self.assertEqual(len(f), 730)
        self.assertEqual(struct.unpack_from("<HI", f, 0), (728, 0x00ABCD))
        e = relay_peer.frame({"error": True, "tick": 7})
        self.assertEqual(len(e), 14)
        self.assertEqual(struct.unpack_from("<H", e, 0)[0], 12)


class RoundTrip(unittest.TestCase):
    def test_sender_reaches_receiver_by_slot_name(self):
        with tempfile.TemporaryDirectory() as home:
            run = os.path.join(home, "run")
            os.mkdir(run)
            with open(os.path.join(run, "relayslots.tbl"), "wb") as t:
                t.write(b"\0" * (relay_peer.HEAD + 6 * relay_peer.ENTRY))
            rx = subprocess.Popen([sys.executable, PEER, "recv", home, "Peer.MSO", "60"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            self.assertTrue(rx.stdout.readline().startswith("PORT "))
            job = {"home": home, "slot": "peer.mso",
                   "frames": [{"packet": {"verb": 1, "tag": 0xFFFFFFFF, "image": "/x.tif"},
                               "tick": 0x1E240}]}
            tx = subprocess.run([sys.executable, PEER, "send"], input=json.dumps(job),
                                capture_output=True, text=True, timeout=60)
            self.assertEqual(tx.returncode, 0, tx.stdout + tx.stderr)
            self.assertEqual(rx.stdout.readline().split(),
                             ["RECV", "730", "728", "1E240", "1", "FFFFFFFF", "/x.tif"])
            rx.stdin.close()
            self.assertEqual(rx.wait(60), 0)
            self.assertEqual(relay_peer.slot_port(run, "peer.mso"), 0)


if __name__ == "__main__":
    unittest.main()
