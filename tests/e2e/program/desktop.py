#!/usr/bin/env python3
"""A throw-away desktop for running the whole program against the local double of the service.

What it sets up, all under one temporary folder and stopped again on close:
  - fresh HOME and XDG folders (XDG_RUNTIME_DIR with mode 0700);
  - a private session bus with a configuration of its own and an empty service folder;
  - the real Secret portal: gnome-keyring-daemon (unlocked) behind xdg-desktop-portal;
  - python3-dbusmock's notification daemon (it records every Notify);
  - the application's desktop entry in XDG_DATA_HOME/applications, so that desktop alerts are on;
  - the local double (tests/e2e/double/nimbet_double.py) on free ports, with its control client;
  - the program (the build's "nimbet-e2e", which reads its service address from NIMBET_E2E_SERVICE),
    started and stopped as often as a test wants, on the same folders and bus.

Used by the whole-program test (whole_program_test.py) and usable from other tests and benchmarks:

    with Desktop(program="build/apps/linux/nimbet-e2e", schemas="build/apps/linux/resources") as desk:
        desk.start_double(approve_after=2)
        desk.start_notification_daemon()
        run = desk.start_program()
        desk.wait_for(lambda: run.window_action_enabled("log-in"), 60, "the log-in action")

Run as a script it starts everything and then the program in the foreground, with a seeded inbox:
    desktop.py --program build/apps/linux/nimbet-e2e --schemas build/apps/linux/resources [--seed N]

The display comes from outside (DISPLAY; tools/test runs Xvfb).
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DOUBLE_SCRIPT = os.path.join(HERE, "..", "double", "nimbet_double.py")
APP_ID = "com.nimbetapp.Nimbet"
APP_PATH = "/com/nimbetapp/Nimbet"
NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={root}/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{root}/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

DESKTOP_ENTRY = """[Desktop Entry]
Type=Application
Name=Nimbet
Exec={program}
Icon=com.nimbetapp.Nimbet
DBusActivatable=false
"""

PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")


def changed_share(first, second):
    """The share of pixels (0 to 1) that differ between two pictures of the same size."""
    size = subprocess.run(["identify", "-format", "%w %h", first], capture_output=True, text=True,
                          check=True, timeout=60).stdout.split()
    out = subprocess.run(["compare", "-metric", "AE", "-fuzz", "3%", first, second, "null:"],
                         capture_output=True, text=True, timeout=60)
    if out.returncode not in (0, 1):
        return 1.0  # sizes differ, or a picture is unreadable: everything changed
    return float(out.stderr.split()[0]) / (int(size[0]) * int(size[1]))


def say(*parts):
    print(f"[desktop {time.strftime('%H:%M:%S')}]", *parts, flush=True)


class Timeout(AssertionError):
    pass


def iterate(context, seconds):
    """Runs `context` for up to `seconds`, returning early after the first dispatched event."""
    fired = []
    source = GLib.timeout_source_new(max(1, int(seconds * 1000)))
    source.set_callback(lambda *_: fired.append(True) or False)
    source.attach(context)
    try:
        context.iteration(True)
    finally:
        if not fired:
            source.destroy()


def _wait_or_kill(process, timeout):
    """Waits up to `timeout` seconds for `process` to end, then kills it and waits for that."""
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Double:
    """The local double of the service and its control port."""

    def __init__(self, env, args, log_path):
        self._log = open(log_path, "w")
        self.process = subprocess.Popen([sys.executable, DOUBLE_SCRIPT, *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self._log, env=env, text=True)
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("the double did not start")
        self.info = json.loads(line)
        self.base_url = self.info["base_url"]
        self.control_url = self.info["control_url"]
        self.ca_file = self.info["ca_file"]
        # Straight to loopback, whatever proxies the environment names.
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.control_url + path, data=data, method=method,
                                         headers={"content-type": "application/json"})
        with self._opener.open(request, timeout=30) as answer:
            return json.loads(answer.read())

    def state(self):
        return self.control("GET", "/state")

    def requests(self):
        return self.control("GET", "/log")["requests"]

    def requests_to(self, method, path_end):
        return [r for r in self.requests() if r["method"] == method and r["path"].endswith(path_end)]

    def push(self, notes):
        return self.control("POST", "/notifications", notes)

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            _wait_or_kill(self.process, 15)
        self._log.close()


class Run:
    """One run of the program on the desktop."""

    def __init__(self, desktop, args, log_path, env):
        self.desktop = desktop
        self.log_path = log_path
        self._log = open(log_path, "w")
        self.process = subprocess.Popen([desktop.program, *args], env=env,
                                        stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT)
        # Set once the caller waits for the end: until then an end is a failure of whatever waits.
        self.ending = False

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process.poll() is None

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    # ----- org.gtk.Actions of the application and of its windows

    def _actions(self, path):
        try:
            reply = self.desktop.bus.call_sync(APP_ID, path, "org.gtk.Actions", "DescribeAll", None,
                                               GLib.VariantType("(a{s(bgav)})"), Gio.DBusCallFlags.NONE,
                                               30000, None)
        except GLib.Error:
            return {}
        return {name: enabled for name, (enabled, _, _) in reply.unpack()[0].items()}

    def window_actions(self, window=1):
        return self._actions(f"{APP_PATH}/window/{window}")

    def window_action_enabled(self, name, window=1):
        return self.window_actions(window).get(name, False)

    def activate(self, name, parameter=None, window=None):
        """Activates an action of the application (window None) or of the window `window`."""
        path = APP_PATH if window is None else f"{APP_PATH}/window/{window}"
        params = [] if parameter is None else [parameter]
        self.desktop.bus.call_sync(APP_ID, path, "org.gtk.Actions", "Activate",
                                   GLib.Variant("(sava{sv})", (name, params, {})), None,
                                   Gio.DBusCallFlags.NONE, 30000, None)

    # ----- the X window

    def x_window(self, timeout=60):
        """The id of the program's visible X window."""
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.pid)],
                               capture_output=True, text=True, timeout=timeout)
        ids = found.stdout.split()
        if not ids:
            raise Timeout(f"no visible window of the program ({found.stderr.strip()})")
        return ids[-1]

    def press(self, *keys):
        """Real key presses into the program's window (it has the X input focus: no window manager)."""
        window = self.x_window()
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=60)
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True, timeout=60)

    def picture(self, path):
        """A PNG of the program's window as the screen shows it."""
        subprocess.run(["import", "-window", self.x_window(), path], check=True, timeout=60,
                       capture_output=True)
        return path

    def wait_exit(self, timeout):
        self.ending = True
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"the program did not end within {timeout} s")

    def stop(self):
        self.ending = True
        if self.process.poll() is None:
            self.process.terminate()
            _wait_or_kill(self.process, 30)
        self._log.close()


class Desktop:
    def __init__(self, program, schemas, keep=False, secret_portal=True):
        self.program = os.path.abspath(program)
        self.schemas = os.path.abspath(schemas)
        self.keep = keep
        # Whether the Secret portal comes up with the desktop; else start_secret_portal starts it.
        self.secret_portal = secret_portal
        self._secret_portal = []
        self.root = tempfile.mkdtemp(prefix="nimbet-desktop-")
        self.children = []
        self.double = None
        self.runs = []
        self.context = GLib.MainContext.default()
        self.env = self._base_env()
        self.bus = None

    # ----- set-up

    def _base_env(self):
        env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        for name in ("home", "data", "config", "cache", "runtime", "bus", "services", "no-certs", "logs"):
            os.makedirs(os.path.join(self.root, name), mode=0o700)
        env.update({
            "HOME": f"{self.root}/home", "XDG_DATA_HOME": f"{self.root}/data",
            "XDG_CONFIG_HOME": f"{self.root}/config", "XDG_CACHE_HOME": f"{self.root}/cache",
            "XDG_RUNTIME_DIR": f"{self.root}/runtime", "NO_PROXY": "127.0.0.1", "no_proxy": "127.0.0.1",
        })
        for name in ("AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "G_DEBUG", "GIO_USE_PORTALS", "GTK_USE_PORTAL",
                     "XDG_CURRENT_DESKTOP", "SESSION_MANAGER"):
            env.pop(name, None)
        return env

    def __enter__(self):
        try:
            self._start_bus()
            # The entry first, as on a desktop where the program is installed: the portal knows the
            # application by it.
            self._install_desktop_entry()
            if self.secret_portal:
                self.start_secret_portal()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def log_file(self, name):
        return os.path.join(self.root, "logs", name)

    def _spawn(self, argv, log_name, stdin_text=None):
        log = open(self.log_file(log_name), "a")
        process = subprocess.Popen(argv, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.PIPE if stdin_text is not None else subprocess.DEVNULL,
                                   text=True)
        if stdin_text is not None:
            process.stdin.write(stdin_text)
            process.stdin.close()
        self.children.append((process, log))
        return process

    def _start_bus(self):
        conf = os.path.join(self.root, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONFIG.format(root=self.root))
        out = subprocess.run(["dbus-daemon", f"--config-file={conf}", "--fork", "--print-address=1",
                              "--print-pid=1"], capture_output=True, text=True, check=True, env=self.env,
                             timeout=60)
        address, pid = out.stdout.split("\n")[:2]
        self.bus_pid = int(pid)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def name_has_owner(self, name):
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                                   Gio.DBusCallFlags.NONE, 30000, None)
        return reply.unpack()[0]

    def wait_for_name(self, name, timeout=60, owned=True):
        self.wait_for(lambda: self.name_has_owner(name) == owned, timeout,
                      f"{name} {'on' if owned else 'off'} the bus")

    def start_secret_portal(self):
        """The keyring (unlocked; it keeps its secrets in XDG_DATA_HOME) and xdg-desktop-portal."""
        portals = os.path.join(self.root, "config", "xdg-desktop-portal")
        os.makedirs(portals, exist_ok=True)
        with open(os.path.join(portals, "portals.conf"), "w") as f:
            f.write("[preferred]\ndefault=none\norg.freedesktop.impl.portal.Secret=gnome-keyring\n")
        # --unlock with a password on stdin: a fresh keyring has no login collection otherwise.
        self._secret_portal.append(
            self._spawn(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"],
                        "keyring.log", stdin_text="desktop-password"))
        self.wait_for_name("org.freedesktop.secrets")
        self._secret_portal.append(self._spawn(["/usr/libexec/xdg-desktop-portal"], "portal.log"))
        self.wait_for_name("org.freedesktop.portal.Desktop")

    def stop_secret_portal(self):
        """Ends the portal and the keyring that start_secret_portal started."""
        for process in reversed(self._secret_portal):
            process.terminate()
            _wait_or_kill(process, 15)
        self._secret_portal = []
        self.wait_for_name("org.freedesktop.portal.Desktop", owned=False)
        self.wait_for_name("org.freedesktop.secrets", owned=False)

    def _install_desktop_entry(self):
        folder = os.path.join(self.root, "data", "applications")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"{APP_ID}.desktop"), "w") as f:
            # GIO lists an entry only when its Exec names a program that exists.
            f.write(DESKTOP_ENTRY.format(program=self.program))

    def start_notification_daemon(self, capabilities="body actions"):
        self._spawn([sys.executable, "-m", "dbusmock", "--session", "--template", "notification_daemon",
                     "-p", json.dumps({"capabilities": capabilities})], "notifications.log")
        self.wait_for_name(NOTIFICATIONS)

    def start_double(self, approve_after=2, extra_args=()):
        self.double = Double(self.env, ["--approve-after", str(approve_after), "--max-lifetime", "1800",
                                        *extra_args], self.log_file("double.log"))
        return self.double

    # ----- the program

    def program_env(self):
        if self.double is None:
            raise RuntimeError("start the double before the program")
        env = dict(self.env)
        env.update({
            "NIMBET_E2E_SERVICE": self.double.base_url,
            "SSL_CERT_FILE": self.double.ca_file, "SSL_CERT_DIR": f"{self.root}/no-certs",
            "GSETTINGS_BACKEND": "memory", "GSETTINGS_SCHEMA_DIR": self.schemas,
            "GDK_BACKEND": "x11", "GSK_RENDERER": "cairo", "GTK_A11Y": "test", "LANG": "C.UTF-8",
        })
        return env

    def start_program(self, args=(), env=None):
        """Starts the program with `args`; `env` adds to (or, with None values, removes from) its
        environment."""
        program_env = self.program_env()
        for key, value in (env or {}).items():
            if value is None:
                program_env.pop(key, None)
            else:
                program_env[key] = value
        run = Run(self, list(args), self.log_file(f"program-{len(self.runs) + 1}.log"), program_env)
        self.runs.append(run)
        return run

    # ----- waiting

    def wait_for(self, done, timeout, what):
        """Runs the main context (signal subscriptions deliver there) until `done()` holds."""
        deadline = time.monotonic() + timeout
        while True:
            if done():
                return
            for run in self.runs:
                if not run.ending and not run.running():
                    raise Timeout(f"the program ended ({run.process.returncode}) while waiting for {what}")
            left = deadline - time.monotonic()
            if left <= 0:
                raise Timeout(f"waited {timeout} s for {what}")
            iterate(self.context, min(0.1, left))

    # ----- the notification daemon

    def notify_calls(self):
        """The arguments of every Notify that the notification daemon received."""
        return self._mock_calls("Notify")

    def close_calls(self):
        return self._mock_calls("CloseNotification")

    def _mock_calls(self, method):
        reply = self.bus.call_sync(NOTIFICATIONS, NOTIFICATIONS_PATH, "org.freedesktop.DBus.Mock",
                                   "GetMethodCalls", GLib.Variant("(s)", (method,)),
                                   GLib.VariantType("(a(tav))"), Gio.DBusCallFlags.NONE, 30000, None)
        return [args for _, args in reply.unpack()[0]]

    def invoke_notification_action(self, notification_id, action="default"):
        """What the desktop does when the user clicks a notification: ActionInvoked from the daemon."""
        self.bus.call_sync(NOTIFICATIONS, NOTIFICATIONS_PATH, "org.freedesktop.DBus.Mock", "EmitSignal",
                           GLib.Variant("(sssav)", (NOTIFICATIONS, "ActionInvoked", "us",
                                                    [GLib.Variant("u", notification_id),
                                                     GLib.Variant("s", action)])),
                           None, Gio.DBusCallFlags.NONE, 30000, None)

    def subscribe_badge(self):
        """Collects the launcher badge's Update signals: a list of their property dictionaries."""
        seen = []
        self.bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                                  Gio.DBusSignalFlags.NONE,
                                  lambda _c, _s, _p, _i, _n, params: seen.append(params.unpack()[1]))
        return seen

    # ----- tear-down

    def close(self):
        for run in self.runs:
            run.stop()
        if self.double is not None:
            self.double.stop()
        for process, log in reversed(self.children):
            if process.poll() is None:
                process.terminate()
                _wait_or_kill(process, 15)
            log.close()
        self.children = []
        if self.bus is not None:
            self.bus.close_sync(None)
            self.bus = None
        if getattr(self, "bus_pid", None):
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.bus_pid = None
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def dump_logs(self, out=sys.stdout):
        folder = os.path.join(self.root, "logs")
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), errors="replace") as f:
                text = f.read()
            print(f"----- {name}\n{text[-20000:]}", file=out, flush=True)


class Failed(AssertionError):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)


def signed_in(run):
    """Whether the window shows the signed-in session (find enabled, log-in not)."""
    actions = run.window_actions()
    return actions.get("find", False) and not actions.get("log-in", True)


def run_test(steps, secret_portal=True):
    """The body of a test program on this desktop: reads --program, --schemas and --keep, runs
    `steps(desktop)` on a fresh desktop and gives the exit status. On a failure it prints the desktop's
    logs and keeps its folder (with any pictures taken) for a look."""
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--schemas", required=True)
    p.add_argument("--keep", action="store_true", help="keep the desktop's folder")
    options = p.parse_args()
    # A stopped test (meson's time-out) still tears its desktop down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    if not os.environ.get("DISPLAY"):
        print("no display: run under Xvfb (tools/test does)", file=sys.stderr)
        return 1
    with Desktop(options.program, options.schemas, keep=options.keep, secret_portal=secret_portal) as desk:
        try:
            steps(desk)
        except Exception as e:  # noqa: BLE001 - whatever went wrong, show the desktop's logs
            traceback.print_exc()
            print(f"FAILED: {e}", file=sys.stderr)
            desk.dump_logs()
            desk.keep = True
            print(f"the desktop's folder stays: {desk.root}", file=sys.stderr)
            return 1
        say("passed")
    return 0


def main():
    p = argparse.ArgumentParser(description="Runs the program on a throw-away desktop against the double.")
    p.add_argument("--program", required=True, help="the build's nimbet-e2e")
    p.add_argument("--schemas", required=True, help="the folder of the compiled settings schema")
    p.add_argument("--seed", type=int, default=20, help="notifications in the double's inbox")
    p.add_argument("args", nargs="*", help="arguments of the program")
    options = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    with Desktop(options.program, options.schemas) as desk:
        desk.start_notification_daemon()
        double = desk.start_double(approve_after=3)
        if options.seed:
            double.push([{"application": "Double", "event": f"Notification {i}", "alert": False}
                         for i in range(1, options.seed + 1)])
        run = desk.start_program(options.args)
        status = run.process.wait()
        desk.dump_logs(sys.stderr)
        return status


if __name__ == "__main__":
    sys.exit(main())
