"""S3, as far as GET of an object goes: the files s3/BUCKET/KEY, with ETags.

Every request must be signed with the credentials in credentials.json:
{"access_key": ..., "secret_key": ..., "token": ...}, the token being optional.
"""

import hashlib
import json
import time
from urllib.parse import quote

from messages import Answer, read_below

REGION = "us-east-1"


def error(status, code):
    return Answer(status, f"<Error><Code>{code}</Code></Error>".encode())


def expected_authorization(credentials, request):
    """What botocore would have sent for this request."""
    # Slow to import, and most runs never ask S3.
    from botocore.auth import S3SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials

    headers = {name: value for name, value in request.headers.items()
               if name.lower() == "host" or name.lower().startswith("x-amz-")}
    twin = AWSRequest(request.method, request.origin + quote(request.path), headers)
    twin.context["timestamp"] = request.headers["x-amz-date"]
    signer = S3SigV4Auth(Credentials(**credentials), "s3", REGION)
    signature = signer.signature(signer.string_to_sign(twin, signer.canonical_request(twin)), twin)
    return (f"AWS4-HMAC-SHA256 Credential={signer.scope(twin)}, "
            f"SignedHeaders={signer.signed_headers(signer.headers_to_sign(twin))}, "
            f"Signature={signature}")


def is_recent(stamp):
    earliest, latest = (time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(time.time() + skew))
                        for skew in (-900, 900))
    return earliest <= stamp <= latest


def get_object(directory, request):
    credentials = json.loads((directory / "credentials.json").read_text())
    headers = request.headers
    if not is_recent(headers.get("x-amz-date", "")):
        return error(403, "RequestTimeTooSkewed")
    if headers.get("x-amz-security-token") != credentials.get("token"):
        return error(403, "InvalidToken")
    if headers.get("x-amz-content-sha256") != hashlib.sha256(request.body).hexdigest():
        return error(400, "XAmzContentSHA256Mismatch")
    if headers.get("Authorization") != expected_authorization(credentials, request):
        return error(403, "SignatureDoesNotMatch")

    bucket = headers["Host"].partition(".s3.")[0]
    content = read_below(directory / "s3", bucket + request.path)
    if content is None:
        return error(404, "NoSuchKey")
    etag = hashlib.md5(content).hexdigest()
    if headers.get("If-None-Match", "").strip('"') == etag:
        return Answer(304, headers={"ETag": f'"{etag}"'})
    return Answer(200, content, {"ETag": f'"{etag}"'})
