#!/usr/bin/env python3
"""The whole program end to end: the build's program on a throw-away desktop (desktop.py: private bus,
the real Secret portal over gnome-keyring, python3-dbusmock's notification daemon, a desktop entry)
against the local double of the service over the real transport.

A person's session, step by step: sign in with the device code, see the inbox fill, receive a pushed
notification in the list and on the desktop, open it from the desktop notification, delete it, mark
everything read, quit with Ctrl+Q (and confirm), start again and be signed in without a new sign-in.
The window is driven through its actions over D-Bus (org.gtk.Actions) and real key presses; what
happened is checked at the double (its request log and state) and on the desktop (the notification
daemon's calls, the launcher badge).

    whole_program_test.py --program build/apps/linux/nimbet-e2e --schemas build/apps/linux/resources
"""

import os
import re
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import changed_share, check, run_test, say, signed_in  # noqa: E402

# Generous: the sanitizer build on a loaded machine is many times slower than a plain one.
LONG = 120

SEEDED = [
    {"application": "Backups", "event": "Nightly backup finished", "priority": "normal", "alert": False},
    {"application": "GitLab CI", "event": "Pipeline #4822 failed", "priority": "high", "alert": False},
    {"application": "Uptime", "event": "api.example.org is down", "priority": "emergency", "alert": False},
]
PUSHED = [
    {"application": "Home Assistant", "event": "Front door opened", "priority": "high",
     "description": "The front door opened at 18:02."},
    {"application": "Calendar", "event": "Stand-up in 10 minutes", "priority": "normal",
     "description": "Room 4, or the usual call."},
]


def store_rows(desk):
    """The ids of the notifications in the program's local store (read-only, beside the program)."""
    path = os.path.join(desk.root, "data", "nimbet", "store.sqlite")
    if not os.path.exists(path):
        return []
    try:
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10) as db:
            return [row[0] for row in db.execute("select id from notification order by id")]
    except sqlite3.Error:
        return []


def badge_count(badge):
    """The unread count of the last launcher-badge update (None before the first one)."""
    for props in reversed(badge):
        if "count" in props:
            return props["count"] if props.get("count-visible", True) else 0
    return None


def quit_with_keys(desk, run, name):
    """Ctrl+Q as a person presses it. Signed in and not resident, the program asks first, in a dialog
    that dims the window: once it shows, Tab to its check box, Tab to Quit (the responses stand in a
    column, Quit on top), Return."""
    before = run.picture(desk.log_file(f"{name}-before-quit.png"))
    run.press("ctrl+q")
    shown = desk.log_file(f"{name}-quit-dialog.png")
    desk.wait_for(lambda: changed_share(before, run.picture(shown)) > 0.4, LONG,
                  "the quit dialog over the window")
    run.press("Tab", "Tab", "Return")
    status = run.wait_exit(LONG)
    check(status == 0, f"the program ended with {status}")


def check_log(run, allowed):
    """No critical and no warning in the program's log beyond the `allowed` ones (text prefixes)."""
    bad = []
    for line in run.log().splitlines():
        m = re.match(r"^\((?:[^)]*)\): ([\w-]+)-(WARNING|CRITICAL) \*\*: [\d:.]+: (.*)$", line)
        if m and not (m.group(1) == "nimbet" and m.group(2) == "WARNING"
                      and any(m.group(3).startswith(a) for a in allowed)):
            bad.append(line)
    check(not bad, "unexpected warnings in the program's log:\n" + "\n".join(bad))


def first_run(desk, badge):
    double = desk.double
    run = desk.start_program()
    desk.wait_for(lambda: run.window_action_enabled("log-in"), LONG, "the signed-out window (log-in enabled)")
    check(not double.requests_to("GET", "/auth/session"), "nothing stored, yet the session was checked")

    say("signing in with the device code")
    run.activate("log-in", window=1)
    desk.wait_for(lambda: signed_in(run), LONG, "the signed-in window")
    state = double.state()
    check(len(double.requests_to("POST", "/auth/device")) == 1, "one device authorization")
    check(len(double.requests_to("POST", "/auth/token")) >= 3, "the token endpoint polled until approved")
    check([g["outcome"] for g in state["grants"]] == ["approved"] and state["grants"][0]["consumed"],
          f"the grant was approved and consumed: {state['grants']}")
    check(any(t["state"] == "valid" for t in state["tokens"]), "a bearer issued")

    say("the inbox fills")
    seeded = sorted(n["id"] for n in state["notifications"])
    desk.wait_for(lambda: store_rows(desk) == seeded, LONG, f"the store to hold {seeded}")
    desk.wait_for(lambda: badge_count(badge) == len(seeded), LONG, f"the badge to count {len(seeded)}")
    desk.wait_for(lambda: run.window_action_enabled("mark-all-read")
                  and run.window_action_enabled("clear-all"), LONG,
                  "mark-all-read and clear-all enabled by the inbox")

    say("pushed notifications")
    # Alerts go to the destination's topic, joined once this desktop registered.
    def joined_alerts():
        s = double.state()
        topics = [t for sock in s["sockets"] for t in sock["topics"]]
        return s["destinations"] and any(t.startswith("alerts:") for t in topics)
    desk.wait_for(joined_alerts, LONG, "the registration and the join of the alerts topic")
    destination = double.state()["destinations"]
    check(len(destination) == 1 and destination[0]["type"] == "linux",
          f"one linux destination: {destination}")
    pushed = []
    for n, note in enumerate(PUSHED, start=1):
        answer = double.push(note)
        check(answer["alerts"] >= 1, f"the alert went out on the channel: {answer}")
        pushed.append(answer["ids"][0])
        desk.wait_for(lambda: pushed[-1] in store_rows(desk), LONG, f"pushed notification {n} in the store")
        desk.wait_for(lambda: len(desk.notify_calls()) == n, LONG, f"desktop notification {n}")
        desk.wait_for(lambda: badge_count(badge) == len(seeded) + n, LONG, f"the badge to count pushed {n}")
    calls = desk.notify_calls()
    for call, note in zip(calls, PUSHED):
        _app, replaces, _icon, summary, body, actions, hints, _timeout = call
        check((summary, body) == (note["event"], note["description"]),
              f"the notification shows the alert's title and body: {summary!r} {body!r}")
        check(replaces == 0 and "default" in actions[0::2],
              f"a new notification with a default action: {call}")
        check(hints.get("desktop-entry") == "com.nimbetapp.Nimbet", f"sent for the application: {hints}")
    opened, unread = pushed
    # The daemon numbers its notifications from 1.
    opened_on_desktop, unread_on_desktop = 1, 2

    say("opening the first from its desktop notification")
    check(not run.window_action_enabled("delete-notification"), "nothing shown in the detail yet")
    desk.invoke_notification_action(opened_on_desktop)
    desk.wait_for(lambda: run.window_action_enabled("delete-notification"), LONG,
                  "the detail page to show the notification")

    say("deleting it")
    run.activate("delete-notification", window=1)
    desk.wait_for(lambda: opened not in [n["id"] for n in double.state()["notifications"]], LONG,
                  "the delete at the double")
    deletes = [r for r in double.requests() if r["method"] == "DELETE"]
    check([r["path"] for r in deletes] == [f"/2/notifications/{opened}"],
          f"one DELETE, of the notification opened from the desktop: {[r['path'] for r in deletes]}")
    desk.wait_for(lambda: opened not in store_rows(desk), LONG, "the row gone from the store")
    check(store_rows(desk) == seeded + [unread], "the other rows stay")
    desk.wait_for(lambda: badge_count(badge) == len(seeded) + 1, LONG, "the badge to count one fewer")

    say("marking all read")
    run.activate("mark-all-read", window=1)
    desk.wait_for(lambda: double.state()["read_watermark"] == unread, LONG, "the read watermark")
    check(len(double.requests_to("POST", "/notifications/mark-read")) == 1, "one mark-read")
    desk.wait_for(lambda: badge_count(badge) == 0, LONG, "the badge to clear")
    desk.wait_for(lambda: not run.window_action_enabled("mark-all-read"), LONG, "mark-all-read disabled")
    # The read one's desktop notification goes; the opened one was dismissed by its click.
    desk.wait_for(lambda: desk.close_calls(), LONG, "the read notification withdrawn from the desktop")
    check(desk.close_calls() == [[unread_on_desktop]], f"only the read one withdrawn: {desk.close_calls()}")

    say("quitting with Ctrl+Q")
    quit_with_keys(desk, run, "first")
    # Without a browser here the window shows the code and the address instead.
    check_log(run, ["no browser opened for the approval page"])
    return seeded, unread


def second_run(desk, badge, seeded, unread):
    double = desk.double
    devices_before = len(double.requests_to("POST", "/auth/device"))
    checks_before = len(double.requests_to("GET", "/auth/session"))
    run = desk.start_program()
    say("starting again")
    desk.wait_for(lambda: signed_in(run), LONG, "the signed-in window without a sign-in")
    desk.wait_for(lambda: len(double.requests_to("GET", "/auth/session")) == checks_before + 1, LONG,
                  "the stored session checked with the service")
    check(len(double.requests_to("POST", "/auth/device")) == devices_before, "no new sign-in")
    check(not run.window_action_enabled("log-in"), "log-in stays disabled")
    desk.wait_for(lambda: run.window_action_enabled("clear-all"), LONG, "the inbox shown again")
    check(store_rows(desk) == seeded + [unread], "the same inbox")
    check(not run.window_action_enabled("mark-all-read"), "everything still read")
    say("quitting again")
    quit_with_keys(desk, run, "second")
    check_log(run, [])


def steps(desk):
    desk.start_notification_daemon()
    desk.start_double(approve_after=2).push(SEEDED)
    badge = desk.subscribe_badge()
    seeded, unread = first_run(desk, badge)
    second_run(desk, badge, seeded, unread)


if __name__ == "__main__":
    sys.exit(run_test(steps))
