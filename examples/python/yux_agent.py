"""The smallest agent for Python 2.7 and 3.x:

    handler = yux_agent.protect(handler, "/opt/lib/libosyux.so")
"""

import ctypes
import json
import os

# The library patches these modules' native parts, and can patch only what is already loaded.
import socket  # noqa: F401
import subprocess  # noqa: F401


class BlockedInput(Exception):
    pass


def _utf8(text):
    return text if isinstance(text, bytes) else text.encode("utf-8", "replace")


def protect(handler, library):
    """Starts the library, and returns `handler` with each call made an invocation."""
    yux = ctypes.CDLL(library)
    yux.HandleIoFilter.restype = ctypes.c_bool
    yux.InitializeZERIV(_utf8(library), None)

    # os.environ is a copy from before that call, and posix_spawn() hands it to children unseen.
    getenv = ctypes.CDLL(None).getenv
    getenv.restype = ctypes.c_char_p
    for name in (b"LD_PRELOAD", b"MAIN_PROCESS_PID", b"PROCESSES_CALL_STACK"):
        getattr(os, "environb", os.environ)[name] = getenv(name) or b""

    def protected(event, context):
        # Without an id and a name, the library takes the function's from the environment.
        yux.HandleBeforeStart(None, None, None, _utf8(context.aws_request_id))
        try:
            text = event if isinstance(event, (bytes, type(u""))) else json.dumps(event)
            # C would take a NUL for the end of the text.
            if not yux.HandleIoFilter(b"input", _utf8(text).replace(b"\0", b"%00"), None):
                raise BlockedInput("the input was blocked")
            return handler(event, context)
        finally:
            yux.HandleBeforeComplete()

    return protected
