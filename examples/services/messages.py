"""Requests, answers and what else the stand-in services share."""

import hashlib
import threading
from urllib.parse import unquote

_append_lock = threading.Lock()


class Request:
    def __init__(self, method, target, headers, body, scheme):
        self.method = method
        self.target = target
        self.headers = headers
        self.body = body
        self.origin = f"{scheme}://{headers.get('Host')}"
        path, _, self.query = target.partition("?")
        self.path = unquote(path)


class Answer:
    def __init__(self, status, body=b"", headers=None):
        self.status = status
        self.body = body
        self.headers = headers or {}


def is_authorized(directory, request):
    """The bearer token is a digest of the library's public key and the function's id."""
    key = (directory / "public-key.pem").read_bytes()
    function_id = request.headers.get("ResourceId", "").encode("latin-1")
    token = hashlib.sha256(key + function_id).hexdigest()
    return request.headers.get("Authorization") == f"Bearer {token}"


def read_below(folder, name):
    """The bytes of a file in `folder`; None when there is none, or the name leads outside."""
    path = (folder / name).resolve()
    return path.read_bytes() if folder.resolve() in path.parents and path.is_file() else None


def append_line(path, line):
    with _append_lock, open(path, "a", encoding="utf-8") as file:
        file.write(line + "\n")
