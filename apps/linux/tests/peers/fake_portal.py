#!/usr/bin/env python3
"""A scripted org.freedesktop.portal.Desktop for the desktop tests: the Settings, Background and
DynamicLauncher interfaces, and a control object /org/nimbet/FakePortal (interface
org.nimbet.FakePortal) with GetCalls() -> a(sv) (each call's member and parameters, in order) and
EmitSignal(o path, s interface, s member, v parameters).

Usage: fake_portal.py SCRIPT_JSON. The script, every key optional:
  "settings": {"ReadOne": STEP, "Read": STEP}   STEP: {"value": "24h", "depth": 1} (the reply is
      (v) with the text wrapped in DEPTH variants), {"error": "text"}, {"stall": SECONDS} (no reply)
  "background": {"response": CODE, "results": {name: value}, "error": "text", "silent": true,
                 "status_error": "text"}
  "launcher": {"response": CODE, "results": {...}, "error": "text", "install_error": "text"}
Results values: true/false become booleans, strings strings.
"""

import json
import sys

from gi.repository import Gio, GLib

script = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
calls = []

XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.Background">
    <method name="RequestBackground"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="SetStatus"><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.portal.DynamicLauncher">
    <method name="PrepareInstall"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Install"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>
</node>
"""

CONTROL_XML = """
<node>
  <interface name="org.nimbet.FakePortal">
    <method name="GetCalls"><arg type="a(sv)" direction="out"/></method>
    <method name="EmitSignal"><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="v" direction="in"/></method>
  </interface>
</node>
"""


def results_variant(results):
    out = {}
    for k, v in (results or {}).items():
        out[k] = GLib.Variant("b", v) if isinstance(v, bool) else GLib.Variant("s", str(v))
    return out


def request_path(sender, options):
    token = options.get("handle_token", "t")
    return "/org/freedesktop/portal/desktop/request/%s/%s" % (sender.lstrip(":").replace(".", "_"), token)


def respond(conn, path, step):
    if step.get("silent"):
        return
    conn.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                     GLib.Variant("(ua{sv})", (step.get("response", 0), results_variant(step.get("results")))))


def fail(inv, text):
    inv.return_dbus_error("org.freedesktop.DBus.Error.Failed", text)


def on_call(conn, sender, path, iface, method, params, inv):
    calls.append((method, params))
    if iface == "org.freedesktop.portal.Settings":
        step = script.get("settings", {}).get(method, {"error": "no such setting"})
        if "error" in step:
            return fail(inv, step["error"])
        if "stall" in step:
            return GLib.timeout_add(int(step["stall"] * 1000), lambda: (fail(inv, "late"), False)[1])
        value = GLib.Variant("s", step["value"])
        for _ in range(step.get("depth", 1) - 1):
            value = GLib.Variant("v", value)
        return inv.return_value(GLib.Variant("(v)", (value,)))
    if method in ("RequestBackground", "PrepareInstall"):
        step = script.get("background" if method == "RequestBackground" else "launcher", {})
        if "error" in step:
            return fail(inv, step["error"])
        options = params.unpack()[-1]
        rpath = request_path(sender, options)
        inv.return_value(GLib.Variant("(o)", (rpath,)))
        return GLib.idle_add(lambda: (respond(conn, rpath, step), False)[1])
    if method == "SetStatus":
        if "status_error" in script.get("background", {}):
            return fail(inv, script["background"]["status_error"])
        return inv.return_value(None)
    if method == "Install":
        if "install_error" in script.get("launcher", {}):
            return fail(inv, script["launcher"]["install_error"])
        return inv.return_value(None)
    fail(inv, "unknown method")


def on_control(conn, sender, path, iface, method, params, inv):
    if method == "GetCalls":
        return inv.return_value(GLib.Variant("(a(sv))", ([(m, p) for m, p in calls],)))
    if method == "EmitSignal":
        opath, siface, member, args = params.unpack()
        conn.emit_signal(None, opath, siface, member, params.get_child_value(3).get_variant())
        return inv.return_value(None)
    fail(inv, "unknown method")


conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
for iface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
    conn.register_object("/org/freedesktop/portal/desktop", iface, on_call, None, None)
conn.register_object("/org/nimbet/FakePortal", Gio.DBusNodeInfo.new_for_xml(CONTROL_XML).interfaces[0],
                     on_control, None, None)
Gio.bus_own_name_on_connection(conn, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, None, None)
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_IN,
                  lambda *a: (loop.quit(), False)[1])
loop.run()
