#!/usr/bin/env python3
"""A local stand-in for the Nimbet service, for tests and for running the program by hand.

It serves the HTTP API under https://127.0.0.1:PORT/2/... and the live channel (Phoenix Channels,
serializer 2.0.0) at wss://127.0.0.1:PORT/client/websocket?vsn=2.0.0, with a certificate signed by
a throw-away CA that it makes at start with the openssl command line. A second, plain-HTTP port on
127.0.0.1 takes control calls from a test (push a notification, script failures, read the request
log...). When it is ready it prints one JSON line on stdout:

  {"event": "ready", "api_port": P, "control_port": C, "base_url": "https://127.0.0.1:P",
   "websocket_url": "wss://127.0.0.1:P/client/websocket?vsn=2.0.0",
   "control_url": "http://127.0.0.1:C", "ca_file": "/tmp/nimbet-double-.../ca.pem"}

It stops on SIGTERM or SIGINT, when its standard input reaches end of file (unless --ignore-stdin),
or after --max-lifetime seconds; it then removes its folder with the CA and the keys.

State lives in memory: one account, its tokens, notifications and destinations.

Control endpoints (JSON bodies; errors answer 400 with {"error": ...}):
  GET  /info /state /log?since=N     ready info; state; requests from N on and channel frames
  POST /notifications                one notification or a list ({application, event, priority,
                                     description, url, source_id, date, id, alert}); "sync" event,
                                     and "alert" on the joined alerts topics unless alert is false
  POST /account                      members merged into the account; "account" event
  POST /grant {mode, after_polls, interval, expires_in}   how new sign-ins end
  POST /grant/approve, /grant/decline                      answer the latest pending sign-in
  POST /token {token?} /revoke {token?}                    issue a bearer; revoke one or all
  POST /refuse_join {topic?, reason}                       the next matching join is refused
  POST /drop_sockets {code, reason, abort}  POST /close_topic {topic, event}
  POST /fail {method?, path?, status, code?, detail?, retry_after?, raw_body?, count}
  POST /page_size {page_size}        POST /reset
"""

import argparse
import asyncio
import bisect
import datetime
import html
import json
import os
import re
import secrets
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
from urllib.parse import quote

from aiohttp import WSMsgType, web

API_PREFIX = "/2"
WEBSOCKET_PATH = "/client/websocket"
GRANT_TYPE = "urn:ietf:params:oauth:grant-type:device_code"

PRIORITIES = ["very_low", "moderate", "normal", "high", "emergency"]
SOUNDS = ["elysium", "rezso", "vibrate", "none", "bidi", "beep", "bleep", "chime"]
PLATFORMS = ["ios", "mac", "android", "linux", "windows"]
MAC_VARIANTS = ["app_store", "developer_id"]
TIME_OF_DAY = re.compile(r"^([01][0-9]|2[0-3]):[0-5][0-9]$")

TITLES = {
    "access_denied": "Access denied",
    "authorization_pending": "Authorization pending",
    "destination_limit_reached": "Destination limit reached",
    "expired_token": "Expired token",
    "interactive_login_required": "Interactive login required",
    "invalid_api_key": "Invalid API key",
    "invalid_credentials": "Invalid credentials",
    "invalid_grant": "Invalid grant",
    "invalid_idempotency_key": "Invalid idempotency key",
    "invalid_parameters": "Invalid parameters",
    "invalid_provider_key": "Invalid provider key",
    "invalid_token": "Invalid token",
    "not_found": "Not found",
    "pause_not_clearable": "Pause not clearable",
    "server_error": "Server error",
    "throttled": "Throttled",
    "unsupported_media_type": "Unsupported media type",
}

DEFAULT_ACCOUNT = {
    "created_at": "2024-03-01T12:00:00Z",
    "email": "someone@example.com",
    "plan": {
        "action": {"kind": "checkout", "label": "Upgrade"},
        "kind": "free",
        "name": "Free",
        "renews": False,
        "status_label": "Free plan",
        "tier": "free",
    },
    "username": "someone",
}

I64_MIN = -(2 ** 63)
I64_MAX = 2 ** 63 - 1


def now_rfc3339():
    t = datetime.datetime.now(datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + f"{t.microsecond // 1000:03d}Z"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False, sort_keys=True)


def say(*parts):
    print("[nimbet-double]", *parts, file=sys.stderr, flush=True)


class Problem(Exception):
    """An error answer of the API: a problem document with its status."""

    def __init__(self, status, code, detail, invalid_params=None, headers=None):
        super().__init__(detail)
        self.status = status
        self.code = code
        self.detail = detail
        self.invalid_params = invalid_params or []
        self.headers = headers or {}


def bad_param(name, reason):
    return Problem(400, "invalid_parameters", f"{name}: {reason}",
                   [{"name": name, "pointer": f"/{name}", "reason": reason}])


def problem_response(p, instance):
    body = {"code": p.code, "detail": p.detail, "instance": instance, "status": p.status,
            "title": TITLES.get(p.code, "Error")}
    if p.invalid_params:
        body["invalid_params"] = p.invalid_params
    return web.Response(status=p.status, body=compact(body).encode("utf-8"),
                        content_type="application/problem+json", headers=p.headers)


def json_response(value, status=200):
    return web.Response(status=status, body=compact(value).encode("utf-8"), content_type="application/json")


# ---------------------------------------------------------------------------------------------
# Reading request records


def parse_body(raw, required):
    """The JSON object of a request body; None when there is none and none is required."""
    if not raw:
        if required:
            raise Problem(400, "invalid_parameters", "a JSON body is required")
        return None
    try:
        value = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        raise Problem(400, "invalid_parameters", f"the body is not JSON: {e}")
    if not isinstance(value, dict):
        raise Problem(400, "invalid_parameters", "the body is not a JSON object")
    return value


def member(obj, name, kind, required=False):
    """One member of a request record, checked against its JSON type; None when absent."""
    if name not in obj or obj[name] is None:
        if required:
            raise bad_param(name, "is required")
        return None
    value = obj[name]
    if kind == "string" and not isinstance(value, str):
        raise bad_param(name, "must be a string")
    if kind == "bool" and not isinstance(value, bool):
        raise bad_param(name, "must be a boolean")
    if kind == "int":
        if isinstance(value, bool) or not isinstance(value, int) or not I64_MIN <= value <= I64_MAX:
            raise bad_param(name, "must be a 64-bit integer")
    if kind == "object" and not isinstance(value, dict):
        raise bad_param(name, "must be an object")
    return value


def name_text(obj, name, required, maximum, minimum=0):
    value = member(obj, name, "string", required)
    if value is not None:
        if len(value) > maximum:
            raise bad_param(name, f"longer than {maximum} characters")
        if len(value) < minimum:
            raise bad_param(name, f"shorter than {minimum} characters")
    return value


def choice(obj, name, options, required):
    value = member(obj, name, "string", required)
    if value is not None and value not in options:
        raise bad_param(name, f"unknown value {value!r}")
    return value


# ---------------------------------------------------------------------------------------------
# Live channel sockets


class Socket:
    def __init__(self, number, ws, transport, token):
        self.number = number
        self.ws = ws
        self.transport = transport
        self.token = token
        self.joins = {}  # topic -> join_ref text
        self.send_lock = asyncio.Lock()
        self.done = asyncio.Event()  # set once the socket's handler has logged its end


class Grant:
    def __init__(self, device_code, user_code, label, mode, after_polls, expires_in, interval, created):
        self.device_code = device_code
        self.user_code = user_code
        self.label = label
        self.mode = mode
        self.after_polls = after_polls
        self.expires_in = expires_in
        self.interval = interval
        self.created = created
        self.polls = 0
        self.outcome = None  # None (pending), "approved", "declined", "expired"
        self.consumed = False

    def view(self):
        return {"user_code": self.user_code, "label": self.label, "mode": self.mode,
                "after_polls": self.after_polls, "polls": self.polls, "outcome": self.outcome,
                "consumed": self.consumed}


class Double:
    def __init__(self, options):
        self.options = options
        self.api_port = 0
        self.sockets = {}
        self.socket_counter = 0
        self.generation = 0
        self.reset_state()

    # ----- state

    def reset_state(self):
        self.generation += 1
        self.page_size = self.options.page_size
        self.grant_mode = self.options.grant_mode
        self.grant_after = self.options.approve_after
        self.grant_expires_in = self.options.expires_in
        self.grant_interval = self.options.interval
        self.grants = {}
        self.tokens = {}  # token -> "valid" | "revoked"
        self.account = dict(DEFAULT_ACCOUNT)
        self.notes = {}  # id -> Notification record
        self.latest = {}  # id -> sequence number of its last change
        self.changes = []  # (sequence number, id), in order
        self.seq = 0
        self.next_id = 1
        self.read_watermark = None
        self.delete_watermark = None
        self.destinations = {}
        self.next_destination = 7
        self.failures = []
        self.refusals = []
        self.idle_timeout = self.options.idle_timeout
        self.requests = []
        self.frames = []

    def head_seq(self):
        return self.seq

    def record_change(self, nid):
        self.seq += 1
        self.changes.append((self.seq, nid))
        self.latest[nid] = self.seq

    def min_id(self):
        return min(self.notes) if self.notes else self.next_id

    def meta(self):
        return {"delete_watermark": self.delete_watermark, "min_id": self.min_id(),
                "read_watermark": self.read_watermark}

    def token_valid(self, token):
        return token is not None and self.tokens.get(token) == "valid"

    def issue_token(self, token=None):
        token = token or secrets.token_urlsafe(24)
        self.tokens[token] = "valid"
        return token

    # ----- notifications

    def add_notification(self, spec):
        if not isinstance(spec, dict):
            raise ValueError("a notification must be an object")
        nid = spec.get("id")
        if nid is None:
            nid = self.next_id
        if isinstance(nid, bool) or not isinstance(nid, int):
            raise ValueError("id must be an integer")
        self.next_id = max(self.next_id, nid + 1)
        priority = spec.get("priority", "normal")
        if priority not in PRIORITIES:
            raise ValueError(f"unknown priority {priority!r}")
        note = {
            "application": str(spec.get("application", "Double")),
            "date": str(spec.get("date") or now_rfc3339()),
            "event": str(spec.get("event", f"Notification {nid}")),
            "id": nid,
            "priority": priority,
        }
        for key in ("description", "url"):
            if spec.get(key) is not None:
                note[key] = str(spec[key])
        if spec.get("source_id") is not None:
            note["source_id"] = int(spec["source_id"])
        self.notes[nid] = note
        self.record_change(nid)
        return note

    def alert_of(self, note):
        alert = {"id": note["id"], "header": note["application"], "title": note["event"],
                 "priority": note["priority"]}
        if "description" in note:
            alert["body"] = note["description"]
        return alert

    def page(self, after, with_deletes):
        """One page of the change feed after the sequence number `after`: ops and whether more follow."""
        i = bisect.bisect_right(self.changes, after, key=lambda c: c[0])
        ops = []
        last = after
        more = False
        while i < len(self.changes):
            seq, nid = self.changes[i]
            i += 1
            if self.latest.get(nid) != seq:
                continue  # a later change of the same notification follows
            if nid in self.notes:
                op = {"entity": "notification", "id": nid, "notification": self.notes[nid], "op": "upsert"}
            elif with_deletes:
                op = {"entity": "notification", "id": nid, "op": "delete"}
            else:
                continue
            if len(ops) == self.page_size:
                more = True
                break
            ops.append(op)
            last = seq
        return ops, (last if more else self.head_seq()), more

    # ----- destinations

    def destination_record(self, d):
        quiet = {"allow_emergency": d["allow_emergency"],
                 "enabled": d["start"] is not None and d["end"] is not None}
        for key in ("end", "start", "utc_offset"):
            if d[key] is not None:
                quiet[key] = d[key]
        return {"confirmed": True, "dnd": d["dnd"], "id": d["id"], "min_priority": d["min_priority"],
                "paused": d["paused"], "quiet_hours": quiet, "sounds": dict(d["sounds"]), "type": d["type"]}

    def destination_by_device(self, device):
        for d in self.destinations.values():
            if d["device"] == device:
                return d
        return None

    # ----- request log

    def log_request(self, request, body):
        headers = [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers]
        entry = {"seq": len(self.requests), "method": request.method, "path": request.path,
                 "query": request.rel_url.raw_query_string, "target": request.raw_path, "headers": headers,
                 "body": body.decode("utf-8", "replace") if body else None}
        self.requests.append(entry)

    def log_frame(self, sock, direction, text=None, code=None, reason=None):
        entry = {"seq": len(self.frames), "socket": sock.number, "dir": direction}
        if text is not None:
            entry["text"] = text
        if code is not None:
            entry["code"] = code
        if reason is not None:
            entry["reason"] = reason
        self.frames.append(entry)

    # ----- channel pushes

    async def send_frame(self, sock, frame):
        text = compact(frame)
        try:
            async with sock.send_lock:
                await sock.ws.send_str(text)
        except (ConnectionError, RuntimeError) as e:
            say(f"socket {sock.number}: send failed ({e})")
            return False
        self.log_frame(sock, "out", text)
        return True

    async def push_event(self, topic, event, payload):
        sent = 0
        for sock in list(self.sockets.values()):
            join_ref = sock.joins.get(topic)
            if join_ref is not None and await self.send_frame(sock, [join_ref, None, topic, event, payload]):
                sent += 1
        return sent

    async def broadcast(self, topic, event, payload):
        # An endpoint broadcast reaches every subscriber without a join ref or ref.
        sent = 0
        for sock in list(self.sockets.values()):
            if topic in sock.joins and await self.send_frame(sock, [None, None, topic, event, payload]):
                sent += 1
        return sent

    async def push_alert(self, alert):
        sent = 0
        for sock in list(self.sockets.values()):
            for topic, join_ref in list(sock.joins.items()):
                if topic.startswith("alerts:"):
                    if await self.send_frame(sock, [join_ref, None, topic, "alert", alert]):
                        sent += 1
        return sent

    async def drop_socket(self, sock, code, reason, abort):
        if abort or code is None:
            sock.transport.abort()
            return
        try:
            await asyncio.wait_for(sock.ws.close(code=code, message=reason.encode("utf-8")), 5)
        except (asyncio.TimeoutError, ConnectionError, RuntimeError):
            sock.transport.abort()

    async def drop_all(self, code=1001, reason="", abort=False):
        socks = list(self.sockets.values())
        for sock in socks:
            await self.drop_socket(sock, code, reason, abort)
        for sock in socks:
            try:
                await asyncio.wait_for(sock.done.wait(), 5)
            except asyncio.TimeoutError:
                say(f"socket {sock.number} did not end in time")
        return len(socks)


# ---------------------------------------------------------------------------------------------
# The API (HTTPS)


def build_api(double):
    routes = web.RouteTableDef()

    def bearer(request):
        value = request.headers.get("authorization")
        if value is None:
            raise Problem(401, "invalid_token", "missing bearer token")
        if not value.startswith("Bearer "):
            raise Problem(401, "invalid_token", "the authorization header is not a bearer token")
        token = value[len("Bearer "):]
        state = double.tokens.get(token)
        if state == "revoked":
            raise Problem(401, "invalid_token", "the token was revoked")
        if state != "valid":
            raise Problem(401, "invalid_token", "unknown token")
        return token

    def json_body(request, required):
        raw = request["raw_body"]
        if raw:
            ctype = request.headers.get("content-type", "")
            if ctype.split(";")[0].strip().lower() != "application/json":
                raise Problem(415, "unsupported_media_type", f"expected application/json, got {ctype!r}")
        return parse_body(raw, required)

    @web.middleware
    async def front(request, handler):
        raw = await request.read()
        request["raw_body"] = raw
        double.log_request(request, raw)
        rule = take_failure(double, request)
        if rule is not None:
            return scripted_failure(rule, request.path)
        try:
            return await handler(request)
        except Problem as p:
            return problem_response(p, request.path)
        except web.HTTPMethodNotAllowed:
            return problem_response(Problem(405, "not_found", f"{request.method} is not allowed here"),
                                    request.path)
        except web.HTTPNotFound:
            return problem_response(Problem(404, "not_found", "no such endpoint"), request.path)

    # ----- sign-in

    @routes.post(API_PREFIX + "/auth/device")
    async def authorize_device(request):
        body = json_body(request, required=False) or {}
        label = name_text(body, "label", required=False, maximum=100)
        device_code = secrets.token_urlsafe(24)
        user_code = "-".join(secrets.token_hex(2).upper() for _ in range(2))
        grant = Grant(device_code, user_code, label, double.grant_mode, double.grant_after,
                      double.grant_expires_in, double.grant_interval, asyncio.get_running_loop().time())
        double.grants[device_code] = grant
        verification = f"https://127.0.0.1:{double.api_port}/device"
        return json_response({
            "device_code": device_code,
            "expires_in": grant.expires_in,
            "interval": grant.interval,
            "user_code": user_code,
            "verification_uri": verification,
            "verification_uri_complete": f"{verification}?code={user_code}",
        })

    @routes.post(API_PREFIX + "/auth/token")
    async def device_token(request):
        body = json_body(request, required=True)
        device_code = member(body, "device_code", "string", required=True)
        grant_type = member(body, "grant_type", "string", required=True)
        if grant_type != GRANT_TYPE:
            raise bad_param("grant_type", f"unsupported grant type {grant_type!r}")
        grant = double.grants.get(device_code)
        if grant is None or grant.consumed:
            raise Problem(400, "invalid_grant", "unknown or used device code")
        grant.polls += 1
        if grant.outcome is None:
            age = asyncio.get_running_loop().time() - grant.created
            if age > grant.expires_in:
                grant.outcome = "expired"
            elif grant.mode != "manual" and grant.polls > grant.after_polls:
                grant.outcome = {"approve": "approved", "decline": "declined", "expire": "expired"}[grant.mode]
        if grant.outcome == "approved":
            grant.consumed = True
            return json_response({"access_token": double.issue_token(), "token_type": "Bearer"})
        if grant.outcome == "declined":
            raise Problem(400, "access_denied", "the user declined the sign-in")
        if grant.outcome == "expired":
            raise Problem(400, "expired_token", "the device code expired")
        raise Problem(400, "authorization_pending", "the user has not approved the sign-in yet")

    @routes.get(API_PREFIX + "/auth/session")
    async def session_status(request):
        bearer(request)
        return json_response({"authenticated": True})

    @routes.delete(API_PREFIX + "/auth/session")
    async def sign_out(request):
        token = bearer(request)
        body = json_body(request, required=False) or {}
        device = member(body, "device", "string")
        if device is not None:
            d = double.destination_by_device(device)
            if d is not None:
                del double.destinations[d["id"]]
        double.tokens[token] = "revoked"
        return web.Response(status=204)

    @routes.post(API_PREFIX + "/auth/handoff")
    async def handoff(request):
        bearer(request)
        body = json_body(request, required=False) or {}
        return_to = name_text(body, "return_to", required=False, maximum=2048)
        if return_to is not None and not return_to.startswith("/"):
            raise bad_param("return_to", "must begin with /")
        url = f"https://127.0.0.1:{double.api_port}/handoff/{secrets.token_urlsafe(12)}"
        if return_to is not None:
            url += "?return_to=" + quote(return_to, safe="")
        return json_response({"handoff_url": url})

    # ----- account

    @routes.get(API_PREFIX + "/account")
    async def account(request):
        bearer(request)
        language = request.headers.get("accept-language", "").split(",")[0].split(";")[0].strip()
        value = dict(double.account)
        value.setdefault("locale", language or "en")
        return json_response(value)

    # ----- sync and notifications

    @routes.get(API_PREFIX + "/sync")
    async def sync(request):
        bearer(request)
        cursor = request.query.get("cursor")
        after = 0
        if cursor is not None:
            m = re.fullmatch(r"(\d+)/(\d+)", cursor)
            if m is None or int(m.group(1)) != double.generation or int(m.group(2)) > double.head_seq():
                raise Problem(400, "invalid_parameters", "the cursor is not valid",
                              [{"name": "cursor", "pointer": "cursor", "reason": "unknown cursor"}])
            after = int(m.group(2))
        ops, position, more = double.page(after, with_deletes=cursor is not None)
        return json_response({
            "cursor": f"{double.generation}/{position}",
            "next_pull": {"delay_ms": 0 if more else 60000, "when": "immediately" if more else "routinely"},
            "notification": double.meta(),
            "ops": ops,
            "reset": False,
        })

    def notification_id(request):
        text = request.match_info["id"]
        if re.fullmatch(r"-?\d+", text) is None or not I64_MIN <= int(text) <= I64_MAX:
            raise Problem(404, "not_found", "no such notification")
        return int(text)

    @routes.get(API_PREFIX + "/notifications/{id}")
    async def get_notification(request):
        bearer(request)
        note = double.notes.get(notification_id(request))
        if note is None:
            raise Problem(404, "not_found", "no such notification")
        return json_response(note)

    @routes.delete(API_PREFIX + "/notifications/{id}")
    async def delete_notification(request):
        bearer(request)
        nid = notification_id(request)
        if nid not in double.notes:
            raise Problem(404, "not_found", "no such notification")
        del double.notes[nid]
        double.record_change(nid)
        await double.push_event("sync", "sync", {})
        return web.Response(status=204)

    @routes.post(API_PREFIX + "/notifications/mark-read")
    async def mark_read(request):
        bearer(request)
        if double.notes:
            double.read_watermark = max(double.read_watermark or I64_MIN, max(double.notes))
        await double.push_event("sync", "sync", {})
        return json_response({"read_watermark": double.read_watermark})

    @routes.delete(API_PREFIX + "/notifications")
    async def delete_all(request):
        bearer(request)
        if double.notes:
            top = max(double.notes)
            double.delete_watermark = max(double.delete_watermark or I64_MIN, top)
            for nid in [n for n in double.notes if n <= top]:
                del double.notes[nid]
                double.latest.pop(nid, None)
        await double.push_event("sync", "sync", {})
        return json_response({"delete_watermark": double.delete_watermark})

    # ----- destinations

    @routes.post(API_PREFIX + "/destinations/register")
    async def register(request):
        bearer(request)
        body = json_body(request, required=True)
        device = name_text(body, "device", required=True, maximum=255, minimum=1)
        name = name_text(body, "name", required=False, maximum=255, minimum=1)
        platform = choice(body, "type", PLATFORMS, required=True)
        variant = choice(body, "variant", MAC_VARIANTS, required=False)
        d = double.destination_by_device(device)
        if d is None:
            d = {"id": double.next_destination, "device": device, "dnd": False, "min_priority": "very_low",
                 "paused": False, "start": None, "end": None, "utc_offset": None, "allow_emergency": False,
                 "sounds": {}}
            double.next_destination += 1
            double.destinations[d["id"]] = d
        d.update({"name": name, "type": platform, "variant": variant})
        return json_response(double.destination_record(d))

    @routes.put(API_PREFIX + "/destinations/current")
    async def save_settings(request):
        bearer(request)
        body = json_body(request, required=True)
        device = name_text(body, "device", required=True, maximum=255, minimum=1)
        dnd = member(body, "dnd", "bool", required=True)
        min_priority = choice(body, "min_priority", PRIORITIES, required=True)
        quiet = member(body, "quiet_hours", "object")
        sounds = member(body, "sounds", "object")
        changes = {"dnd": dnd, "min_priority": min_priority}
        if quiet is not None:
            bounds = {}
            for key in ("start", "end"):
                value = member(quiet, key, "string")
                if value is not None and not TIME_OF_DAY.search(value):
                    raise bad_param(f"quiet_hours/{key}", "must be HH:MM")
                bounds[key] = value
            member(quiet, "enabled", "bool")
            changes.update(bounds)
            changes["utc_offset"] = member(quiet, "utc_offset", "int")
            changes["allow_emergency"] = bool(member(quiet, "allow_emergency", "bool"))
        if sounds is not None:
            chosen = {}
            for key, value in sounds.items():
                if key not in PRIORITIES:
                    continue
                if value is not None:
                    if value not in SOUNDS:
                        raise bad_param(f"sounds/{key}", f"unknown sound {value!r}")
                    chosen[key] = value
            changes["sounds"] = chosen
        d = double.destination_by_device(device)
        if d is None:
            raise Problem(404, "not_found", "no destination is registered for this device")
        d.update(changes)
        return json_response(double.destination_record(d))

    @routes.put(API_PREFIX + "/destinations/{id}/pause")
    async def pause(request):
        bearer(request)
        body = json_body(request, required=True)
        paused = member(body, "paused", "bool", required=True)
        text = request.match_info["id"]
        d = double.destinations.get(int(text)) if re.fullmatch(r"-?\d+", text) else None
        if d is None:
            raise Problem(404, "not_found", "no such destination")
        d["paused"] = paused
        return json_response(double.destination_record(d))

    # ----- the pages a browser opens

    @routes.get("/device")
    async def device_page(request):
        code = request.query.get("code", "")
        grant = next((g for g in double.grants.values() if g.user_code == code and g.outcome is None), None)
        if grant is None:
            return web.Response(text="<p>No sign-in waits for this code.</p>", content_type="text/html")
        code = html.escape(code)
        return web.Response(content_type="text/html", text=(
            f"<p>Sign in the device with the code <b>{code}</b>?</p>"
            f"<form method='post' action='/device'><input type='hidden' name='code' value='{code}'>"
            "<button name='answer' value='approve'>Approve</button> "
            "<button name='answer' value='decline'>Decline</button></form>"))

    @routes.post("/device")
    async def device_answer(request):
        form = await request.post()
        grant = next((g for g in double.grants.values()
                      if g.user_code == form.get("code") and g.outcome is None), None)
        if grant is None:
            return web.Response(status=404, text="<p>No sign-in waits for this code.</p>", content_type="text/html")
        grant.outcome = "approved" if form.get("answer") == "approve" else "declined"
        return web.Response(text=f"<p>Sign-in {grant.outcome}.</p>", content_type="text/html")

    @routes.get("/handoff/{key}")
    async def handoff_page(request):
        target = html.escape(request.query.get("return_to", "/"))
        return web.Response(text=f"<p>Signed in to the web site at {target}.</p>", content_type="text/html")

    # ----- live channel

    @routes.get(WEBSOCKET_PATH)
    async def websocket(request):
        if request.query.get("vsn") != "2.0.0":
            raise Problem(400, "invalid_parameters", "unsupported serializer version")
        token = request.headers.get("x-nimbet-bearer")
        if token is None:
            raise Problem(403, "access_denied", "the x-nimbet-bearer header is missing")
        ws = web.WebSocketResponse(autoping=True, max_msg_size=1 << 20)
        if not ws.can_prepare(request).ok:
            raise Problem(400, "invalid_parameters", "not a WebSocket upgrade")
        await ws.prepare(request)
        double.socket_counter += 1
        sock = Socket(double.socket_counter, ws, request.transport, token)
        double.sockets[sock.number] = sock
        double.log_frame(sock, "open")
        close_code = close_reason = None
        try:
            while True:
                try:
                    # A Phoenix server ends a socket that has been silent for its idle time.
                    msg = await ws.receive(timeout=double.idle_timeout or None)
                except asyncio.TimeoutError:
                    say(f"socket {sock.number}: idle for {double.idle_timeout} s, closing")
                    await double.drop_socket(sock, 1000, "idle", False)
                    break
                if msg.type == WSMsgType.TEXT:
                    double.log_frame(sock, "in", msg.data)
                    if not await handle_frame(double, sock, msg.data):
                        # Text that is not a frame crashes a Phoenix socket: the connection ends.
                        await double.drop_socket(sock, 1011, "invalid frame", False)
                        break
                elif msg.type == WSMsgType.BINARY:
                    double.log_frame(sock, "in", msg.data.hex())
                elif msg.type == WSMsgType.CLOSE:
                    close_code, close_reason = msg.data, msg.extra
                    break
                elif msg.type in (WSMsgType.CLOSING, WSMsgType.CLOSED, WSMsgType.ERROR):
                    break
        finally:
            double.sockets.pop(sock.number, None)
            if close_code is None:
                close_code = ws.close_code
            double.log_frame(sock, "close", code=close_code, reason=close_reason)
            sock.done.set()
        return ws

    app = web.Application(middlewares=[front], client_max_size=1 << 20)
    app.add_routes(routes)
    return app


async def handle_frame(double, sock, text):
    """Answers one client frame as a Phoenix server does; False when the text is not a frame at all."""
    try:
        frame = json.loads(text)
    except ValueError:
        return False
    if not isinstance(frame, list) or len(frame) != 5:
        return False
    join_ref, ref, topic, event, payload = frame
    if not isinstance(topic, str) or not isinstance(event, str):
        return False

    def reply(status, response, jref=join_ref):
        return double.send_frame(sock, [jref, ref, topic, "phx_reply", {"response": response, "status": status}])

    routed = topic == "sync" or topic.startswith("alerts:")
    if topic == "phoenix" and event == "heartbeat":
        await reply("ok", {}, None)
        return True
    if event == "phx_join":
        if not routed:
            await reply("error", {"reason": "unmatched topic"}, None)
            return True
        reason = take_refusal(double, topic)
        if reason is None and not double.token_valid(sock.token):
            reason = "unauthorized"
        if reason is None and topic.startswith("alerts:"):
            wanted = topic[len("alerts:"):]
            if re.fullmatch(r"-?\d+", wanted) is None or int(wanted) not in double.destinations:
                reason = "unknown destination"
        previous = sock.joins.get(topic)
        if reason is not None:
            sock.joins.pop(topic, None)
            await reply("error", {"reason": reason})
            return True
        sock.joins[topic] = join_ref
        await reply("ok", {})
        if previous is not None:
            # A second join of a joined topic replaces the first: its channel is closed.
            await double.send_frame(sock, [previous, previous, topic, "phx_close", {}])
        return True
    if event == "phx_leave":
        previous = sock.joins.pop(topic, None)
        await reply("ok", {})
        if previous is not None:
            await double.send_frame(sock, [previous, previous, topic, "phx_close", {}])
        return True
    if topic not in sock.joins:
        await reply("error", {"reason": "unmatched topic"}, None)
    return True


def take_refusal(double, topic):
    for i, rule in enumerate(double.refusals):
        if rule["topic"] is None or rule["topic"] == topic:
            del double.refusals[i]
            return rule["reason"]
    return None


def take_failure(double, request):
    for rule in double.failures:
        if rule["method"] is not None and rule["method"] != request.method:
            continue
        if rule["path"] is not None and rule["path"] != request.path:
            continue
        rule["count"] -= 1
        if rule["count"] <= 0:
            double.failures.remove(rule)
        return rule
    return None


def scripted_failure(rule, instance):
    headers = {}
    if rule["retry_after"] is not None:
        headers["retry-after"] = rule["retry_after"]
    if rule["raw_body"] is not None:
        return web.Response(status=rule["status"], text=rule["raw_body"], content_type="text/html",
                            headers=headers)
    return problem_response(Problem(rule["status"], rule["code"], rule["detail"], headers=headers), instance)


# ---------------------------------------------------------------------------------------------
# The control API (plain HTTP on loopback)


def build_control(double, info):
    routes = web.RouteTableDef()

    async def body_of(request):
        raw = await request.read()
        if not raw:
            return {}
        value = json.loads(raw)
        return value

    @web.middleware
    async def errors(request, handler):
        try:
            return await handler(request)
        except (ValueError, KeyError, TypeError) as e:
            return json_response({"error": str(e)}, status=400)

    @routes.get("/info")
    async def get_info(request):
        return json_response(info)

    @routes.get("/log")
    async def get_log(request):
        since = int(request.query.get("since", "0"))
        return json_response({"requests": double.requests[since:], "frames": double.frames})

    @routes.get("/state")
    async def get_state(request):
        return json_response({
            "notifications": [double.notes[k] for k in sorted(double.notes)],
            "destinations": [dict(double.destination_record(d), device=d["device"], name=d["name"])
                             for d in double.destinations.values()],
            "tokens": [{"token": t, "state": s} for t, s in double.tokens.items()],
            "read_watermark": double.read_watermark,
            "delete_watermark": double.delete_watermark,
            "page_size": double.page_size,
            "grants": [g.view() for g in double.grants.values()],
            "sockets": [{"socket": s.number, "topics": sorted(s.joins)} for s in double.sockets.values()],
        })

    @routes.post("/notifications")
    async def push(request):
        body = await body_of(request)
        specs = body if isinstance(body, list) else [body]
        notes = [double.add_notification(spec) for spec in specs]
        synced = await double.push_event("sync", "sync", {})
        alerted = 0
        for spec, note in zip(specs, notes):
            if spec.get("alert", True):
                alerted += await double.push_alert(double.alert_of(note))
        return json_response({"ids": [n["id"] for n in notes], "sync_events": synced, "alerts": alerted})

    @routes.post("/account")
    async def set_account(request):
        body = await body_of(request)
        if not isinstance(body, dict):
            raise ValueError("the account change must be an object")
        double.account.update(body)
        sent = await double.broadcast("sync", "account", {})
        return json_response({"account_events": sent})

    @routes.post("/grant")
    async def set_grant(request):
        body = await body_of(request)
        mode = body.get("mode", double.grant_mode)
        if mode not in ("approve", "decline", "expire", "manual"):
            raise ValueError(f"unknown grant mode {mode!r}")
        double.grant_mode = mode
        double.grant_after = int(body.get("after_polls", double.grant_after))
        double.grant_interval = int(body.get("interval", double.grant_interval))
        double.grant_expires_in = int(body.get("expires_in", double.grant_expires_in))
        return json_response({"mode": mode, "after_polls": double.grant_after})

    async def answer_grant(outcome):
        pending = [g for g in double.grants.values() if g.outcome is None and not g.consumed]
        if not pending:
            return json_response({"error": "no sign-in is pending"}, status=409)
        pending[-1].outcome = outcome
        return json_response({"user_code": pending[-1].user_code, "outcome": outcome})

    @routes.post("/grant/approve")
    async def approve(request):
        return await answer_grant("approved")

    @routes.post("/grant/decline")
    async def decline(request):
        return await answer_grant("declined")

    @routes.post("/token")
    async def token(request):
        body = await body_of(request)
        return json_response({"token": double.issue_token(body.get("token"))})

    @routes.post("/revoke")
    async def revoke(request):
        body = await body_of(request)
        wanted = body.get("token")
        count = 0
        for t in list(double.tokens):
            if wanted is None or t == wanted:
                double.tokens[t] = "revoked"
                count += 1
        return json_response({"revoked": count})

    @routes.post("/refuse_join")
    async def refuse_join(request):
        body = await body_of(request)
        double.refusals.append({"topic": body.get("topic"), "reason": str(body.get("reason", "unauthorized"))})
        return json_response({"pending_refusals": len(double.refusals)})

    @routes.post("/drop_sockets")
    async def drop_sockets(request):
        body = await body_of(request)
        count = await double.drop_all(int(body.get("code", 1001)), str(body.get("reason", "")),
                                      bool(body.get("abort", False)))
        return json_response({"dropped": count})

    @routes.post("/close_topic")
    async def close_topic(request):
        body = await body_of(request)
        topic = str(body["topic"])
        event = body.get("event", "phx_close")
        if event not in ("phx_close", "phx_error"):
            raise ValueError("event must be phx_close or phx_error")
        sent = 0
        for sock in list(double.sockets.values()):
            join_ref = sock.joins.pop(topic, None)
            body_of_event = {"reason": "channel_crash"} if event == "phx_error" else {}
            if join_ref is not None and await double.send_frame(sock, [join_ref, join_ref, topic, event,
                                                                       body_of_event]):
                sent += 1
        return json_response({"closed": sent})

    @routes.post("/idle_timeout")
    async def set_idle_timeout(request):
        body = await body_of(request)
        seconds = float(body.get("seconds", 60))
        if seconds < 0:
            raise ValueError("seconds must not be negative")
        double.idle_timeout = seconds
        return json_response({"idle_timeout": seconds})

    @routes.post("/fail")
    async def fail(request):
        body = await body_of(request)
        status = int(body.get("status", 500))
        if not 400 <= status <= 599:
            raise ValueError("status must be from 400 to 599")
        default_code = "throttled" if status == 429 else "server_error"
        retry_after = body.get("retry_after")
        double.failures.append({
            "method": body.get("method"), "path": body.get("path"), "status": status,
            "code": str(body.get("code", default_code)), "detail": str(body.get("detail", "scripted failure")),
            "retry_after": None if retry_after is None else str(retry_after),
            "raw_body": body.get("raw_body"), "count": int(body.get("count", 1)),
        })
        return json_response({"pending_failures": len(double.failures)})

    @routes.post("/page_size")
    async def page_size(request):
        body = await body_of(request)
        size = int(body["page_size"])
        if size < 1:
            raise ValueError("page_size must be at least 1")
        double.page_size = size
        return json_response({"page_size": size})

    @routes.post("/read_watermark")
    async def set_read_watermark(request):
        body = await body_of(request)
        double.read_watermark = int(body["read_watermark"])
        return json_response({"read_watermark": double.read_watermark})

    @routes.post("/reset")
    async def reset(request):
        dropped = await double.drop_all(abort=True)
        double.reset_state()
        return json_response({"dropped": dropped})

    app = web.Application(middlewares=[errors], client_max_size=256 << 20)
    app.add_routes(routes)
    return app


# ---------------------------------------------------------------------------------------------
# Certificates and start-up


def make_certificates(folder):
    """A throw-away CA and a server certificate for 127.0.0.1 and localhost, made with openssl."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)

    ca_key = os.path.join(folder, "ca.key")
    ca_file = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "server.key")
    csr = os.path.join(folder, "server.csr")
    cert = os.path.join(folder, "server.pem")
    ext = os.path.join(folder, "server.ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-noenc"]
    run("req", "-x509", *curve, "-keyout", ca_key, "-out", ca_file, "-days", "2",
        "-subj", "/CN=Nimbet double test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *curve, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("x509", "-req", "-in", csr, "-CA", ca_file, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert, "-days", "2", "-extfile", ext)
    # The CA signs nothing else: its key goes at once.
    for path in (ca_key, csr, ext, os.path.join(folder, "ca.srl")):
        if os.path.exists(path):
            os.remove(path)
    return ca_file, cert, key


def watch_stdin(loop, stop):
    def read():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except (OSError, ValueError):
            pass
        loop.call_soon_threadsafe(stop.set)
    threading.Thread(target=read, daemon=True).start()


async def serve(options):
    folder = tempfile.mkdtemp(prefix="nimbet-double-")
    try:
        ca_file, cert, key = make_certificates(folder)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.minimum_version = ssl.TLSVersion.TLSv1_2
        tls.load_cert_chain(cert, key)
        tls.set_alpn_protocols(["http/1.1"])

        double = Double(options)
        api_runner = web.AppRunner(build_api(double), access_log=None, handle_signals=False,
                                   shutdown_timeout=2)
        await api_runner.setup()
        api_site = web.TCPSite(api_runner, "127.0.0.1", options.port, ssl_context=tls)
        await api_site.start()
        double.api_port = api_runner.addresses[0][1]

        info = {
            "event": "ready",
            "api_port": double.api_port,
            "base_url": f"https://127.0.0.1:{double.api_port}",
            "websocket_url": f"wss://127.0.0.1:{double.api_port}{WEBSOCKET_PATH}?vsn=2.0.0",
            "ca_file": ca_file,
        }
        control_runner = web.AppRunner(build_control(double, info), access_log=None, handle_signals=False,
                                       shutdown_timeout=2)
        await control_runner.setup()
        await web.TCPSite(control_runner, "127.0.0.1", options.control_port).start()
        info["control_port"] = control_runner.addresses[0][1]
        info["control_url"] = f"http://127.0.0.1:{info['control_port']}"

        loop = asyncio.get_running_loop()
        stop = asyncio.Event()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        if not options.ignore_stdin:
            watch_stdin(loop, stop)

        print(compact(info), flush=True)
        try:
            await asyncio.wait_for(stop.wait(), options.max_lifetime or None)
        except asyncio.TimeoutError:
            say(f"stopping after {options.max_lifetime} s")
        await double.drop_all(abort=True)
        await control_runner.cleanup()
        await api_runner.cleanup()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description="A local stand-in for the Nimbet service.")
    p.add_argument("--port", type=int, default=0, help="API port on 127.0.0.1 (default: any free one)")
    p.add_argument("--control-port", type=int, default=0, help="control port on 127.0.0.1 (default: any)")
    p.add_argument("--page-size", type=int, default=300, help="operations per sync page")
    p.add_argument("--grant-mode", choices=["approve", "decline", "expire", "manual"], default="approve",
                   help="what a device-code sign-in ends with")
    p.add_argument("--approve-after", type=int, default=1,
                   help="token polls answered 'authorization pending' before the grant mode takes effect")
    p.add_argument("--interval", type=int, default=1, help="poll interval announced to the client (s)")
    p.add_argument("--expires-in", type=int, default=600, help="lifetime of a device code (s)")
    p.add_argument("--idle-timeout", type=float, default=60,
                   help="close a socket silent for this many seconds (0: never)")
    p.add_argument("--max-lifetime", type=float, default=0, help="stop after this many seconds (0: never)")
    p.add_argument("--ignore-stdin", action="store_true", help="keep running when stdin reaches its end")
    options = p.parse_args()
    if options.page_size < 1:
        p.error("--page-size must be at least 1")
    try:
        asyncio.run(serve(options))
    except subprocess.CalledProcessError as e:
        say("openssl failed:", e.stderr.decode("utf-8", "replace"))
        sys.exit(1)


if __name__ == "__main__":
    main()
