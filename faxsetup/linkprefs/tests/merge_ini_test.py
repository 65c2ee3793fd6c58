#!/usr/bin/python3
"""scripts/merge_ini.py: the shipped country settings are added to an
instance's ovlocal.ini, values found there stay, nothing is doubled, and a
second run changes nothing."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[3]
MERGE = ROOT / "scripts" / "merge_ini.py"
SHIPPED = ROOT / "packaging" / "faxsetup" / "ovlocal.ini"


def read_ini(path):
    """{section: {key: value}} with lower-case names, first match wins."""
    out, section = {}, None
    for line in pathlib.Path(path).read_text(encoding="latin-1").splitlines():
        s = line.strip()
        if s.startswith("[") and "]" in s:
            section = s[1:s.index("]")].strip().lower()
            out.setdefault(section, {})
        elif section is not None and "=" in s and not s.startswith(";"):
            k, v = s.split("=", 1)
            out[section].setdefault(k.strip().lower(), v.strip())
    return out


def run(target):
    subprocess.run([sys.executable, str(MERGE), str(SHIPPED), str(target)], check=True)


class MergeTest(unittest.TestCase):
    def test_fresh_file_gets_everything(self):
        with tempfile.TemporaryDirectory() as d:
            t = pathlib.Path(d) / "ovlocal.ini"
            run(t)
            self.assertEqual(read_ini(t), read_ini(SHIPPED))
            self.assertEqual(len(read_ini(t)), 33)

    def test_existing_values_stay_and_nothing_doubles(self):
        with tempfile.TemporaryDirectory() as d:
            t = pathlib.Path(d) / "ovlocal.ini"
            t.write_text("; mine\n[KEL Local String]\nOvprint Height=10\n"
                         "[usa]\nUN_RedialTimes_DEF=7\num_rkey_dsp=1\n")
            run(t)
            first = t.read_text()
            ini = read_ini(t)
            self.assertEqual(ini["kel local string"]["ovprint height"], "10")
            self.assertEqual(ini["usa"]["un_redialtimes_def"], "7")
            self.assertEqual(ini["usa"]["um_rkey_dsp"], "1")  # kept, though shipped 0
            self.assertEqual(ini["usa"]["um_drpd_dsp"], "1")  # added
            self.assertEqual(first.lower().count("[usa]"), 1)
            self.assertEqual(first.lower().count("um_rkey_dsp"),
                             SHIPPED.read_text().lower().count("um_rkey_dsp"))
            self.assertTrue(first.startswith("; mine\n"))
            run(t)
            self.assertEqual(t.read_text(), first)

    def test_garbled_file_keeps_its_lines(self):
        with tempfile.TemporaryDirectory() as d:
            t = pathlib.Path(d) / "ovlocal.ini"
            t.write_bytes(b"\x01\x02 garbage\n[[[\n=\n")
            run(t)
            text = t.read_bytes()
            self.assertTrue(text.startswith(b"\x01\x02 garbage\n"))
            self.assertEqual(read_ini(t)["default"]["un_redialtimes_def"], "2")


if __name__ == "__main__":
    unittest.main()
