#!/usr/bin/env python3
"""A loopback HTTPS server that captures crash-report envelopes for the crash tests.

Usage: crash_capture.py CERT_DIR (server.pem and server.key, for 127.0.0.1). Prints "ready PORT",
then for every request "request PATH" and, for a well-formed envelope, one line "envelope JSON" with
the request's path, auth and content-type headers, the envelope header, the item header and the
event. The path decides the answer: under "/hang/" the request is never answered, under
"/status503/" it is answered with 503, otherwise with 200. Exits when standard input closes.
"""

import asyncio
import json
import os
import ssl
import sys

from aiohttp import web


def say(*parts):
    print(" ".join(parts), flush=True)


def parse_envelope(body):
    header_line, rest = body.split(b"\n", 1)
    item_line, rest = rest.split(b"\n", 1)
    item = json.loads(item_line)
    payload = rest[: item["length"]]
    if len(payload) != item["length"] or rest[item["length"]:] not in (b"", b"\n"):
        raise ValueError("item length does not match its payload")
    return json.loads(header_line), item, json.loads(payload)


async def envelope(request):
    say("request", request.path)
    body = await request.read()
    if request.path.startswith("/hang/"):
        await asyncio.sleep(3600)
    try:
        header, item, event = parse_envelope(body)
        say("envelope", json.dumps({
            "path": request.path,
            "auth": request.headers.get("X-Sentry-Auth", ""),
            "content_type": request.headers.get("Content-Type", ""),
            "header": header,
            "item": item,
            "event": event,
        }))
    except (ValueError, KeyError) as e:
        say("malformed", str(e).replace("\n", " "))
        return web.Response(status=400)
    if request.path.startswith("/status503/"):
        return web.Response(status=503)
    return web.json_response({"id": event.get("event_id", "")})


async def main():
    certs = sys.argv[1]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))
    app = web.Application(client_max_size=64 << 20)
    app.router.add_post("/{tail:.*}", envelope)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=ctx)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    say("ready", str(port))
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    os._exit(0)


asyncio.run(main())
