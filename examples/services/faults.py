"""Ways for the services to misbehave. Each file faults/*.json is one, until it is removed.

  "service"  "reporting", "policy-urls", "signed-url", "s3" or "other"
  "action"   "answer"   with "status", and optionally "body" and "headers"
             "hang"     until the file is removed, then answer as usual
             "reset"    the connection
             "garbage"  bytes that are not HTTP
  "path"     optional: only for requests whose path contains this
  "times"    optional: only for that many requests
"""

import collections
import json
import threading
import time

from messages import Answer

_lock = threading.Lock()
_uses = collections.Counter()


class Fault:
    def __init__(self, file):
        self.file = file
        self.identity = (file, file.stat().st_mtime_ns)
        self.settings = json.loads(file.read_text())
        self.action = self.settings["action"]

    def applies_to(self, service, request):
        return (self.settings["service"] == service
                and self.settings.get("path", "") in request.path
                and _uses[self.identity] != self.settings.get("times"))

    def answer(self):
        return Answer(self.settings["status"], self.settings.get("body", "").encode(),
                      self.settings.get("headers"))

    def wait_until_lifted(self):
        while self.file.exists():
            time.sleep(0.005)


def take(directory, service, request):
    """The first fault, by file name, that applies to the request; or None."""
    with _lock:
        for file in sorted(directory.glob("faults/*.json")):
            try:
                fault = Fault(file)
            except FileNotFoundError:
                continue
            if fault.applies_to(service, request):
                _uses[fault.identity] += 1
                return fault
    return None
