"""The reporting service: POST /reports keeps the report as a line of reports.jsonl."""

import json

from messages import Answer, append_line, is_authorized


def accept(directory, request):
    if request.method != "POST":
        return Answer(405)
    if not is_authorized(directory, request):
        return Answer(403)
    try:
        report = json.loads(request.body)["quorvelReport"]
    except (ValueError, TypeError, KeyError):
        return Answer(400)
    append_line(directory / "reports.jsonl", json.dumps(report))
    return Answer(200)
