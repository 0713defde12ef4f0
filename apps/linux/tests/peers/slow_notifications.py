#!/usr/bin/env python3
"""An org.freedesktop.Notifications server for the desktop tests that answers GetCapabilities only
after a delay, while it answers Notify and CloseNotification at once. Its calls are read as
python3-dbusmock's are: org.freedesktop.DBus.Mock.GetMethodCalls(s method) -> a(tav) on the same
object.

Usage: slow_notifications.py CAPABILITIES DELAY_SECONDS   (CAPABILITIES: "body body-markup")
"""

import sys
import time

from gi.repository import Gio, GLib

capabilities = sys.argv[1].split() if len(sys.argv) > 1 else ["body"]
delay_ms = int(float(sys.argv[2]) * 1000) if len(sys.argv) > 2 else 0
calls = []
next_id = [1]

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
    <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.freedesktop.DBus.Mock">
    <method name="GetMethodCalls"><arg type="s" direction="in"/><arg type="a(tav)" direction="out"/></method>
  </interface>
</node>
"""


def on_call(conn, sender, path, iface, method, params, inv):
    if iface == "org.freedesktop.DBus.Mock":
        wanted = params.unpack()[0]
        out = [(stamp, [args.get_child_value(i) for i in range(args.n_children())])
               for stamp, m, args in calls if m == wanted]
        return inv.return_value(GLib.Variant("(a(tav))", (out,)))
    calls.append((int(time.time()), method, params))
    if method == "GetCapabilities":
        answer = lambda: (inv.return_value(GLib.Variant("(as)", (capabilities,))), False)[1]
        return GLib.timeout_add(delay_ms, answer) if delay_ms else answer()
    if method == "GetServerInformation":
        return inv.return_value(GLib.Variant("(ssss)", ("slow", "tests", "1.0", "1.2")))
    if method == "Notify":
        replaces = params.unpack()[1]
        if replaces:
            return inv.return_value(GLib.Variant("(u)", (replaces,)))
        next_id[0] += 1
        return inv.return_value(GLib.Variant("(u)", (next_id[0] - 1,)))
    if method == "CloseNotification":
        conn.emit_signal(None, path, iface, "NotificationClosed", GLib.Variant("(uu)", (params.unpack()[0], 3)))
        return inv.return_value(None)
    inv.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
for iface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
    conn.register_object("/org/freedesktop/Notifications", iface, on_call, None, None)
Gio.bus_own_name_on_connection(conn, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, None, None)
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_IN,
                  lambda *a: (loop.quit(), False)[1])
loop.run()
