"""Report lines on stdout, written by one thread so that a test that reads
them slowly (or not at all) never stalls a connection; an optional trace
file gets one line per request and reply."""

import queue
import sys
import threading


class Output:
    def __init__(self, trace_path=None):
        self._q = queue.Queue()
        self._t = threading.Thread(target=self._run, daemon=True)
        self._t.start()
        self._trace = open(trace_path, "a", buffering=1) if trace_path else None
        self._trace_lock = threading.Lock()

    def line(self, text):
        self._q.put(text)

    def trace(self, text):
        if self._trace is not None:
            with self._trace_lock:
                self._trace.write(text + "\n")

    def _run(self):
        while True:
            text = self._q.get()
            if text is None:
                return
            try:
                sys.stdout.write(text + "\n")
                sys.stdout.flush()
            except (BrokenPipeError, OSError):
                return

    def close(self):
        self._q.put(None)
        self._t.join(2.0)
        if self._trace is not None:
            self._trace.close()
