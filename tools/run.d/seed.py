#!/usr/bin/env python3
"""Fills the local double with a realistic inbox: several applications, every priority, dates over
a year, some with links. Argument: the double's control address."""
import datetime
import json
import random
import sys
import urllib.request

control = sys.argv[1]
rng = random.Random(1369)
now = datetime.datetime.now(datetime.timezone.utc)
apps = {
    "Backups": ["Nightly backup finished", "Backup failed on nas-02", "Snapshot pruned"],
    "GitLab CI": ["Pipeline #4821 passed", "Pipeline #4822 failed", "Merge request !311 approved"],
    "Home Assistant": ["Front door opened", "Washing machine done", "Battery low: hallway sensor"],
    "Uptime": ["api.example.org is down", "api.example.org is back up", "Certificate expires in 7 days"],
    "Calendar": ["Stand-up in 10 minutes", "Dentist tomorrow at 09:30"],
}
priorities = ["very_low", "moderate", "normal", "high", "emergency"]
notes = []
nid = 1
# Spread over a year, denser towards today.
for days_ago in sorted({int(rng.expovariate(1 / 40)) % 365 for _ in range(60)} | {0, 0, 1}):
    for _ in range(rng.randint(1, 3)):
        app = rng.choice(list(apps))
        when = now - datetime.timedelta(days=days_ago, minutes=rng.randint(0, 23 * 60))
        note = {"id": nid, "application": app, "event": rng.choice(apps[app]),
                "priority": priorities[nid % len(priorities)],
                "date": when.isoformat(timespec="seconds").replace("+00:00", "Z"), "alert": False,
                "description": "Sent by the local service double so there is something to look at."}
        if nid % 4 == 0:
            note["url"] = f"https://status.example.org/incidents/{nid}"
        notes.append(note)
        nid += 1
req = urllib.request.Request(control + "/notifications", data=json.dumps(notes).encode(),
                             headers={"content-type": "application/json"}, method="POST")
urllib.request.urlopen(req).read()
print(f"seeded {len(notes)} notifications", file=sys.stderr)
