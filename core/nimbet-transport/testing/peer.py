#!/usr/bin/env python3
"""Local peers of the transport tests, all on 127.0.0.1: HTTPS and plain HTTP servers, servers with
a wrong name, an unknown CA and TLS 1.1 only, a TCP server that never answers, and a wss server.

Usage: peer.py CERT_DIR. Prints "ports name=port ..." once, then one "event ..." line per thing the
tests look for. Exits when its standard input closes or after LIFETIME seconds.
"""

import asyncio
import base64
import hashlib
import os
import socket
import ssl
import struct
import sys
import urllib.parse
import warnings

LIFETIME = 900
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

certs = sys.argv[1]
connections = {}


def event(*parts):
    print("event " + " ".join(str(p) for p in parts), flush=True)


def context(name, cert, tls11=False):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(certs, cert + ".pem"), os.path.join(certs, cert + ".key"))
    if tls11:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ctx.minimum_version = ssl.TLSVersion.TLSv1_1
            ctx.maximum_version = ssl.TLSVersion.TLSv1_1
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.sni_callback = lambda obj, server_name, c: event("sni", name, server_name or "-")
    return ctx


def parse_head(head):
    lines = head.split(b"\r\n")
    method, target, _ = lines[0].decode("latin-1").split(" ", 2)
    headers = []
    for line in lines[1:]:
        if not line:
            continue
        n, _, v = line.partition(b":")
        headers.append((n.decode("latin-1").strip().lower(), v.strip()))
    path, _, query = target.partition("?")
    return method, path, dict(urllib.parse.parse_qsl(query)), headers


def response(status, reason, body=b"", extra=b""):
    return (b"HTTP/1.1 %d %s\r\n" % (status, reason.encode()) + extra +
            b"Content-Length: %d\r\n\r\n" % len(body) + body)


async def wait_for_eof(reader):
    try:
        while await reader.read(65536):
            pass
    except (ConnectionError, ssl.SSLError):
        pass


# --- HTTP

async def http_conn(name, reader, writer):
    connections[name] = connections.get(name, 0) + 1
    try:
        while True:
            try:
                head = await reader.readuntil(b"\r\n\r\n")
            except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, ssl.SSLError):
                return
            method, path, query, headers = parse_head(head)
            length = int(dict(headers).get("content-length", b"0"))
            body = await reader.readexactly(length) if length else b""
            if not await http_route(name, reader, writer, head, method, path, query, body):
                return
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def http_route(name, reader, writer, head, method, path, query, body):
    rid = query.get("id", "-")
    if path == "/echo":
        writer.write(response(200, "OK", head + body, b"Content-Type: application/octet-stream\r\n"))
    elif path == "/redirect":
        writer.write(response(302, "Found", b"moved", b"Location: /echo?from=redirect\r\n"))
    elif path.startswith("/status/"):
        writer.write(response(int(path[8:]), "Status", b"status body"))
    elif path == "/headers":
        writer.write(b"HTTP/1.1 200 OK\r\nX-Dup: one\r\nX-Other: x\r\nX-Dup: two\r\n"
                     b"X-Bin: caf\xc3\xa9\r\nX-Tab: a\tb\r\nX-Space:   padded  \r\n"
                     b"Content-Length: 2\r\n\r\nok")
    elif path == "/continue":
        writer.write(b"HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n")
        writer.write(response(200, "OK", b"final", b"X-Final: yes\r\n"))
    elif path == "/empty":
        writer.write(response(204 if query.get("no-content") else 200, "OK"))
    elif path == "/big":
        n = int(query["n"])
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n)
        chunk = b"x" * (1 << 20)
        while n > 0:
            writer.write(chunk[:min(n, len(chunk))])
            n -= min(n, len(chunk))
            try:
                await writer.drain()
            except (ConnectionError, ssl.SSLError):
                event("closed", rid)
                return False
    elif path == "/chunked":
        n = int(query["n"])
        writer.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        while n > 0:
            part = min(n, 4096)
            writer.write(b"%x\r\n" % part + b"c" * part + b"\r\n")
            n -= part
        writer.write(b"0\r\n\r\n")
    elif path == "/lengths":
        # "5-7": two Content-Length fields; "5,7": one field with two values.
        fields = b"".join(b"Content-Length: %s\r\n" % v.encode() for v in query["fields"].split("-"))
        writer.write(b"HTTP/1.1 200 OK\r\n" + fields + b"\r\nhello")
        await writer.drain()
        await wait_for_eof(reader)
        event("closed", rid)
        return False
    elif path == "/hold":
        event("holding", rid)
        await wait_for_eof(reader)
        event("closed", rid)
        return False
    elif path == "/stall-body":
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
        await writer.drain()
        await wait_for_eof(reader)
        event("closed", rid)
        return False
    elif path == "/stats":
        writer.write(response(200, "OK", b"connections=%d" % connections.get(name, 0)))
    elif path == "/small":
        writer.write(response(200, "OK", b"ok"))
    else:
        writer.write(response(404, "Not Found", b"no such path"))
    await writer.drain()
    return True


async def silent_conn(reader, writer):
    await wait_for_eof(reader)
    writer.close()


# --- WebSocket

async def read_frame(reader):
    """The next message or control frame as (opcode, payload, frames); fragments are joined."""
    op, fin, data = await read_raw_frame(reader)
    frames = 1
    while not fin:
        _, fin, more = await read_raw_frame(reader)
        data += more
        frames += 1
    return op, data, frames


async def read_raw_frame(reader):
    b0, b1 = await reader.readexactly(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", await reader.readexactly(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", await reader.readexactly(8))[0]
    mask = await reader.readexactly(4) if b1 & 0x80 else b"\0\0\0\0"
    data = await reader.readexactly(n)
    if n:
        key = int.from_bytes((mask * (n // 4 + 1))[:n], "big")
        data = (int.from_bytes(data, "big") ^ key).to_bytes(n, "big")
    return b0 & 0x0F, bool(b0 & 0x80), data


def frame(op, payload=b""):
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", 0x80 | op, n)
    elif n < 65536:
        head = struct.pack("!BBH", 0x80 | op, 126, n)
    else:
        head = struct.pack("!BBQ", 0x80 | op, 127, n)
    return head + payload


def close_payload(code, reason=b""):
    return struct.pack("!H", code) + reason


def describe_close(data):
    if len(data) < 2:
        return "none"
    return "%d %s" % (struct.unpack("!H", data[:2])[0], data[2:].decode("utf-8", "replace"))


async def ws_loop(wid, reader, writer, closing=False):
    """Echoes messages; answers pings and a close (unless it sent one first), reporting the close
    frame it received."""
    while True:
        try:
            op, data, frames = await read_frame(reader)
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError):
            event("ws-eof", wid)
            return
        if op in (1, 2):
            event("ws-message", wid, op, len(data), "frames=%d" % frames)
            writer.write(frame(op, data))
        elif op == 8:
            event("ws-close", wid, describe_close(data))
            if not closing:
                writer.write(frame(8, data))
                await writer.drain()
            writer.close()
            return
        elif op == 9:
            writer.write(frame(10, data))
        elif op == 10:
            writer.write(frame(1, b"pong:" + data))
        await writer.drain()


async def ws_conn(reader, writer):
    try:
        await ws_serve(reader, writer)
    except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def ws_serve(reader, writer):
    head = await reader.readuntil(b"\r\n\r\n")
    method, path, query, headers = parse_head(head)
    wid = query.get("id", "-")
    event("ws-request", wid)
    if path == "/reject":
        writer.write(response(403, "Forbidden", b"no"))
        await writer.drain()
        return
    if path == "/hang":
        await wait_for_eof(reader)
        return
    key = dict(headers)["sec-websocket-key"]
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    writer.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    await writer.drain()
    if path == "/headers":
        writer.write(frame(2, head))
    elif path == "/close":
        writer.write(frame(8, close_payload(int(query["code"]), query.get("reason", "").encode())))
    elif path == "/close-empty":
        writer.write(frame(8))
    elif path == "/drop":
        if "say" in query:
            writer.write(frame(1, query["say"].encode()))
            await writer.drain()
        writer.transport.abort()
        return
    elif path == "/noread":
        event("ws-noread", wid)
        await asyncio.sleep(LIFETIME)
        return
    elif path == "/burst":
        for i in range(int(query["n"])):
            writer.write(frame(1, b"m%d" % i))
    elif path == "/ping":
        writer.write(frame(9, b"hi"))
    elif path in ("/oversize", "/badutf8"):
        # A message the client must refuse, then more traffic whatever the client answers.
        first = b"o" * int(query.get("n", "0")) if path == "/oversize" else b"\xff\xfe"
        writer.write(frame(1, first))
        for _ in range(600):
            try:
                writer.write(frame(1, b"more"))
                await writer.drain()
            except (ConnectionError, ssl.SSLError, RuntimeError):
                break
            await asyncio.sleep(0.005)
        return
    await writer.drain()
    await ws_loop(wid, reader, writer, closing=path.startswith("/close"))


async def main():
    ports = {}
    servers = []

    async def listen(name, handler, ctx=None, rcvbuf=None):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if rcvbuf:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        sock.bind(("127.0.0.1", 0))
        server = await asyncio.start_server(handler, sock=sock, ssl=ctx)
        servers.append(server)
        ports[name] = sock.getsockname()[1]

    def http(name):
        return lambda r, w: http_conn(name, r, w)

    await listen("https", http("https"), context("https", "server"))
    await listen("http", http("http"))
    await listen("wrongname", http("wrongname"), context("wrongname", "wrongname"))
    await listen("otherca", http("otherca"), context("otherca", "otherca"))
    await listen("tls11", http("tls11"), context("tls11", "server", tls11=True))
    await listen("silent", silent_conn)
    await listen("wss", ws_conn, context("wss", "server"), rcvbuf=4096)
    await listen("ws", ws_conn)
    print("ports " + " ".join("%s=%d" % kv for kv in ports.items()), flush=True)

    loop = asyncio.get_running_loop()
    stdin_closed = loop.run_in_executor(None, sys.stdin.buffer.read)
    await asyncio.wait([stdin_closed], timeout=LIFETIME)
    os._exit(0)


asyncio.run(main())
