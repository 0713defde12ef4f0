#!/usr/bin/env python3
"""Fills the local double with a realistic inbox: several applications, every priority, dates over
a year, some with links, the newest few unread. Argument: the double's control address."""
import datetime
import json
import random
import sys
import urllib.request

control = sys.argv[1]
rng = random.Random(1369)
now = datetime.datetime.now(datetime.timezone.utc)
# Per application: (title, body, link or None).
apps = {
    "Backups": [
        ("Nightly backup finished", "All 2,148 files were copied to the archive in 4 min 12 s.", None),
        ("Backup failed on nas-02", "The target volume is full: 18 MB free of 4 TB.", None),
        ("Snapshot pruned", "Kept 14 daily and 8 weekly snapshots; freed 36 GB.", None),
    ],
    "GitLab CI": [
        ("Pipeline #4821 passed", "main · 212 tests in 6 min 40 s", "https://gitlab.example.org/web/-/pipelines/4821"),
        ("Pipeline #4822 failed", "Job lint failed on main: 3 warnings treated as errors.",
         "https://gitlab.example.org/web/-/pipelines/4822"),
        ("Merge request !311 approved", "Anna approved “Faster search in the archive”.",
         "https://gitlab.example.org/web/-/merge_requests/311"),
    ],
    "Home Assistant": [
        ("Front door opened", "The front door was opened while nobody was home.", None),
        ("Washing machine done", "The 40 °C cycle finished after 1 h 52 min.", None),
        ("Battery low: hallway sensor", "The motion sensor in the hallway is at 8 %.", None),
    ],
    "Uptime": [
        ("api.example.org is down", "No answer from https://api.example.org/health for 3 minutes.",
         "https://status.example.org/incidents"),
        ("api.example.org is back up", "The check succeeded again after 7 minutes of downtime.", None),
        ("Certificate expires in 7 days", "The certificate of example.org expires on the 2nd.",
         "https://status.example.org/certificates"),
    ],
    "Calendar": [
        ("Stand-up in 10 minutes", "Daily stand-up · Room 2 and online", None),
        ("Dentist tomorrow at 09:30", "Dr. Weber, Lindenstraße 12", None),
    ],
}
priorities = ["very_low", "moderate", "normal", "high", "emergency"]
# Spread over a year, denser towards today; the oldest has the lowest id.
days = sorted({int(rng.expovariate(1 / 40)) % 365 for _ in range(60)} | {0, 1}, reverse=True)
notes = []
for days_ago in days:
    moments = sorted(rng.randint(0, 23 * 60) for _ in range(rng.randint(1, 3)))
    for minutes in reversed(moments):
        app = rng.choice(list(apps))
        title, body, url = rng.choice(apps[app])
        when = now - datetime.timedelta(days=days_ago, minutes=minutes)
        if when > now:
            when = now
        note = {"id": len(notes) + 1, "application": app, "event": title, "description": body,
                "priority": priorities[len(notes) % len(priorities)],
                "date": when.isoformat(timespec="seconds").replace("+00:00", "Z"), "alert": False}
        if url:
            note["url"] = url
        notes.append(note)


def post(path, body):
    req = urllib.request.Request(control + path, data=json.dumps(body).encode(),
                                 headers={"content-type": "application/json"}, method="POST")
    urllib.request.urlopen(req).read()


post("/notifications", notes)
# Everything but the newest eight was read elsewhere.
post("/read_watermark", {"read_watermark": len(notes) - 8})
print(f"seeded {len(notes)} notifications", file=sys.stderr)
