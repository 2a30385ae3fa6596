"""The HTTP policy service.

GET /policy-urls gives an authorized function three signed URLs, behind which lie the files
policies/account, policies/function and policies/persistent. Changing the optional file
url-secret makes the URLs issued so far expire.
"""

import hmac
import json

from messages import Answer, is_authorized, read_below

MEMBERS = {
    "account": "AccountPolicyUrl",
    "function": "FunctionAppPolicyUrl",
    "persistent": "FunctionAppPersistentPoicyUrl",  # Spelt as the library expects it.
}


def signed_query(directory, kind):
    secret = read_below(directory, "url-secret") or b""
    return "sig=" + hmac.new(secret, kind.encode(), "sha256").hexdigest()


def issue_urls(directory, request):
    if not is_authorized(directory, request):
        return Answer(403)
    urls = {member: f"{request.origin}/signed/{kind}?{signed_query(directory, kind)}"
            for kind, member in MEMBERS.items()}
    return Answer(200, json.dumps({"Data": urls}).encode())


def get_policy(directory, request):
    kind = request.path.removeprefix("/signed/")
    if request.query != signed_query(directory, kind):
        return Answer(403)
    policy = read_below(directory / "policies", kind)
    # Like real storage services, the error page quotes the request.
    return Answer(404, request.target.encode()) if policy is None else Answer(200, policy)
