"""Self-test of the scripted indexing server: a request encoded with the
codec gets the scripted replies in order, the last one repeating."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "indexcodec"))
import codec  # noqa: E402


class ScriptTest(unittest.TestCase):
    def test_replies_in_order_then_repeat(self):
        script = {"replies": {"29": [{"status": 0, "results": {"state": 2}},
                                     {"status": 0, "results": {"state": 5}}]}}
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(script, f)
        try:
            req = codec.encode({"dir": "request", "op": 29, "handle": 9, "args": {"job": 4}})
            bad = "00"
            p = subprocess.run([sys.executable, os.path.join(HERE, "edmsscript.py"), f.name],
                               input="\n".join([req.hex()] * 3 + [bad]) + "\n",
                               capture_output=True, text=True, timeout=60)
        finally:
            os.unlink(f.name)
        lines = p.stdout.splitlines()
        self.assertEqual(4, len(lines))
        states = [codec.decode("reply", bytes.fromhex(l[4:]), 29)["results"]["state"]
                  for l in lines[:3]]
        self.assertEqual([2, 5, 5], states)
        self.assertEqual(9, codec.decode("reply", bytes.fromhex(lines[0][4:]))["handle"])
        self.assertTrue(lines[3].startswith("ERR"))


if __name__ == "__main__":
    unittest.main()
