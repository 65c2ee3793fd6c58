#!/usr/bin/python3
"""The layer check finds an upward include and an upward link in a small tree."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402


def write(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


class LayerCheck(unittest.TestCase):
    def tree(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        root = pathlib.Path(tmp.name)
        write(root, "base/low/CMakeLists.txt", "orvl_library(low SOURCES low.cpp)\n")
        write(root, "base/low/low.cpp", '#include "low/low.h"\n')
        write(root, "server/high/CMakeLists.txt",
              "orvl_library(high\n  SOURCES high.cpp\n  LINKS low)\n")
        write(root, "server/high/high.cpp", '#include "low/low.h"\n')
        return root

    def test_downward_uses_pass(self):
        _, faults = check_layers.check(self.tree())
        self.assertEqual(faults, [])

    def test_upward_include_fails(self):
        root = self.tree()
        write(root, "base/low/low.h", '#include "high/high.h"\n')
        _, faults = check_layers.check(root)
        self.assertEqual(faults, ["base/low/low.h: includes high/ (server is above base)"])

    def test_upward_link_fails(self):
        root = self.tree()
        write(root, "base/low/CMakeLists.txt",
              "# links up\norvl_library(low SOURCES low.cpp LINKS $<TARGET_NAME_IF_EXISTS:high>)\n")
        _, faults = check_layers.check(root)
        self.assertEqual(faults, ["base/low: low links high (server is above base)"])

    def test_tests_may_reach_up(self):
        root = self.tree()
        write(root, "base/low/tests/low_test.cpp", '#include "high/high.h"\n')
        write(root, "base/low/CMakeLists.txt",
              "orvl_library(low SOURCES low.cpp)\n"
              "orvl_program(low_host SOURCES tests/host.cpp LINKS high)\n")
        _, faults = check_layers.check(root)
        self.assertEqual(faults, [])


if __name__ == "__main__":
    unittest.main()
