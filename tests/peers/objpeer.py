#!/usr/bin/python3
"""Object-protocol responder for tests: prints "PORT n", then answers object-API
requests carried in KVLN frames on 127.0.0.1.  Options and control lines are
described in README.md beside this file."""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from objpeer.main import main  # noqa: E402

if __name__ == "__main__":
    code = main(sys.argv[1:])
    sys.stdout.flush()
    os._exit(code)
