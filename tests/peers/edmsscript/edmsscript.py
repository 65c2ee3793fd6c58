#!/usr/bin/python3
"""Scripted indexing server: answers indexing requests with replies given in
a script, encoded with the independent indexing codec (../indexcodec).

    edmsscript.py SCRIPT.json

Each stdin line is one request message in hex; the answer is one stdout line
"REP <hex>" (the reply message), or "ERR <text>" when the request does not
decode or the script has no reply for its opcode. Every decoded request is
also written to stderr as one JSON line.

The script is a JSON object: {"replies": {"<op>": [REPLY, ...]}}. The
replies of an opcode are used in order; the last one repeats. A REPLY is
{"status": n, "results": {...}} in the codec's JSON form (see
../indexcodec/README.md); the opcode and the request's handle are filled in
(a "handle" key gives another, e.g. for the answer to a new-handle request).
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "indexcodec"))
import codec  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        script = json.load(f)
    queues = {int(op): list(replies) for op, replies in script.get("replies", {}).items()}
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            request = codec.decode("request", bytes.fromhex(line))
        except Exception as e:  # a malformed request is reported, not fatal
            print("ERR decode: %s" % e, flush=True)
            continue
        sys.stderr.write(json.dumps(request) + "\n")
        sys.stderr.flush()
        queue = queues.get(request["op"])
        if not queue:
            print("ERR no reply for opcode %d" % request["op"], flush=True)
            continue
        step = queue[0] if len(queue) == 1 else queue.pop(0)
        reply = {"dir": "reply", "op": request["op"],
                 "handle": step.get("handle", request["handle"]),
                 "status": step.get("status", 0), "results": step.get("results", {})}
        try:
            print("REP " + codec.encode(reply).hex(), flush=True)
        except Exception as e:
            print("ERR encode: %s" % e, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
