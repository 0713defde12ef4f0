#!/usr/bin/env python3
"""The whole program when the desktop's Secret portal is not there at start: the build's program on a
throw-away desktop (desktop.py) whose keyring and Secret portal come and go between the steps, against
the local double of the service.

  1. The portal comes up after the program started; the user signs in.
  2. Started again with the portal up from the start: still signed in, without a new sign-in.
  3. Started while the portal is gone: the saved sign-in is locked (retry offered), not unreadable,
     and the credential file stays.
  4. The portal comes back and the user retries: signed in, the inbox shown.

    late_portal_test.py --program build/apps/linux/nimbet-e2e --schemas build/apps/linux/resources
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import check, run_test, say, signed_in  # noqa: E402

# Generous: the sanitizer build on a loaded machine is many times slower than a plain one.
LONG = 120

SEEDED = [{"application": "Backups", "event": f"Nightly backup {n} finished", "alert": False} for n in (1, 2)]


def credential_file(desk):
    return os.path.join(desk.root, "data", "nimbet", "credentials")


def steps(desk):
    desk.start_notification_daemon()
    double = desk.start_double(approve_after=2)
    double.push(SEEDED)

    say("the portal comes up after the program started; signing in")
    run = desk.start_program()
    desk.wait_for(lambda: run.window_action_enabled("log-in"), LONG, "the signed-out window")
    desk.start_secret_portal()
    run.activate("log-in", window=1)
    desk.wait_for(lambda: signed_in(run), LONG, "the signed-in window")
    desk.wait_for(lambda: run.window_action_enabled("clear-all"), LONG, "the inbox")
    run.stop()

    say("started again with the portal up")
    run = desk.start_program()
    desk.wait_for(lambda: signed_in(run) or run.window_action_enabled("log-in"), LONG, "the session read")
    check(signed_in(run), "the saved sign-in was lost:\n" + run.log())
    check(len(double.requests_to("POST", "/auth/device")) == 1, "no new sign-in")
    run.stop()

    say("started while the portal is gone")
    desk.stop_secret_portal()
    sealed = open(credential_file(desk), "rb").read()
    run = desk.start_program()
    desk.wait_for(lambda: run.window_action_enabled("retry-unlock") or run.window_action_enabled("log-in"),
                  LONG, "the session read")
    check(run.window_action_enabled("retry-unlock") and not run.window_action_enabled("log-in"),
          f"locked, with a retry: {run.window_actions()}\n{run.log()}")
    check(open(credential_file(desk), "rb").read() == sealed, "the credential file stays as it was")

    say("the portal is back; retrying")
    desk.start_secret_portal()
    run.activate("retry-unlock", window=1)
    desk.wait_for(lambda: signed_in(run), LONG, "the signed-in window after the retry")
    desk.wait_for(lambda: run.window_action_enabled("clear-all"), LONG, "the inbox after the retry")
    check(len(double.requests_to("POST", "/auth/device")) == 1, "no new sign-in")
    run.stop()


if __name__ == "__main__":
    sys.exit(run_test(steps, secret_portal=False))
