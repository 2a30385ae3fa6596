"""Takes each line of standard input for an event, and prints what came of it. The functions in the
other languages do the same."""

import argparse
import errno
import os
import socket
import subprocess
import sys

import yux_agent


def handler(event, context):
    verb, _, subject = event.partition(" ")
    if verb == "read":
        with open(subject) as file:
            return file.read()
    if verb == "connect":
        socket.create_connection((subject, 443)).close()
        return "connected"
    if verb == "shell":
        # With these arguments Python 3.8 uses posix_spawn(), which is not intercepted.
        return "status %d" % subprocess.call(subject, shell=True, close_fds=False)
    environment = {"PATH": os.environ["PATH"]} if verb == "run-bare" else None
    return "status %d" % subprocess.call(subject.split(" "), env=environment)


protected = yux_agent.protect(handler, sys.argv[1])
for number, line in enumerate(sys.stdin.read().splitlines()):
    try:
        outcome = protected(line, argparse.Namespace(aws_request_id=str(number)))
    except yux_agent.BlockedInput as error:
        outcome = str(error)
    except EnvironmentError as error:
        outcome = errno.errorcode[error.errno]
    os.write(1, ("=> %s\n" % outcome).encode())
