"""Object-protocol responder used as a test peer.

An independent server side of the object protocol carried in KVLN frames:
an in-memory object store, the server object, client registrations, stream
jobs, event registrations, server jobs and fault injection.  Entry point:
tests/peers/objpeer.py; options and control lines: tests/peers/README.md.
"""
