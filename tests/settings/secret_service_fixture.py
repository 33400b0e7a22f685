#!/usr/bin/python3
"""Runs a command against a chosen desktop credential store.

    secret_service_fixture.py MODE -- COMMAND [ARGS...]

MODE is one of
  keyring  a private session bus with gnome-keyring-daemon serving the
           Secret Service, its login keyring created and unlocked with a
           test password
  locked   the same daemon restarted without the password: the login keyring
           exists but stays locked (no prompt can be shown)
  silent   a private session bus on which a process owns the Secret Service
           name and never answers
  none     no session bus at all

Everything the daemons write goes to a temporary directory; the caller's own
keyring, bus and display are never touched. The command sees the mode in
KESTROVA_TEST_SECRET_SERVICE. Exits with the command's status, or 2 with a
message when the store for the mode could not be set up - a test must never
pass against a store it did not get.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

TEST_KEYRING_PASSWORD = "kestrova-test-keyring"
SECRETS_NAME = "org.freedesktop.secrets"


def die(message):
    print(f"secret_service_fixture: {message}", file=sys.stderr, flush=True)
    sys.exit(2)


def private_environment(root, mode):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL",
                 "SSH_AUTH_SOCK", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                 "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID"):
        env.pop(name, None)
    runtime = os.path.join(root, "run")
    os.makedirs(runtime, mode=0o700)
    env.update({
        "HOME": os.path.join(root, "home"),
        "XDG_RUNTIME_DIR": runtime,
        "XDG_DATA_HOME": os.path.join(root, "home", ".local", "share"),
        "XDG_CONFIG_HOME": os.path.join(root, "home", ".config"),
        "XDG_CACHE_HOME": os.path.join(root, "home", ".cache"),
        "KESTROVA_TEST_SECRET_SERVICE": mode,
    })
    os.makedirs(env["HOME"])
    return env


def name_has_owner(env, name):
    r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                       env=env, capture_output=True, text=True, timeout=10)
    return r.returncode == 0 and "boolean true" in r.stdout


def wait_for_name(env, name, process):
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if process.poll() is not None:
            die(f"the service for {name} exited early with status {process.returncode}")
        if name_has_owner(env, name):
            return
        time.sleep(0.05)
    die(f"nobody took the bus name {name} within 15 s")


def start_keyring_daemon(env, password):
    command = ["gnome-keyring-daemon", "--foreground", "--components=secrets"]
    if password is not None:
        command.insert(2, "--unlock")
    daemon = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    if password is not None:
        daemon.stdin.write(password.encode())
    daemon.stdin.close()
    wait_for_name(env, SECRETS_NAME, daemon)
    return daemon


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def secret_tool(env, *args, stdin=None):
    return subprocess.run(["secret-tool", *args], env=env, input=stdin, capture_output=True, text=True, timeout=20)


def check_unlocked_store(env):
    """The store must keep and give back a probe secret, or the fixture fails."""
    attrs = ["fixture", "probe"]
    stored = secret_tool(env, "store", "--label=fixture probe", *attrs, stdin="probe-secret")
    found = secret_tool(env, "lookup", *attrs)
    secret_tool(env, "clear", *attrs)
    if stored.returncode != 0 or found.stdout != "probe-secret":
        die(f"the Secret Service does not keep secrets (store: {stored.stderr.strip()!r}, "
            f"lookup: {found.stdout!r} {found.stderr.strip()!r})")


def check_locked_store(env):
    stored = secret_tool(env, "store", "--label=fixture probe", "fixture", "probe", stdin="probe-secret")
    if stored.returncode == 0:
        die("the login keyring was expected to be locked, but it took a secret")


SILENT_SERVICE = """
import dbus, sys, time
bus = dbus.SessionBus()
if bus.request_name(sys.argv[1]) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    sys.exit(1)
# No main loop: every call to the name waits for an answer that never comes.
while True:
    time.sleep(3600)
"""


def inner(mode, command):
    """Runs inside dbus-run-session: sets up the store, then the command."""
    env = dict(os.environ)
    helpers = []
    try:
        if mode == "keyring":
            helpers.append(start_keyring_daemon(env, TEST_KEYRING_PASSWORD))
            check_unlocked_store(env)
        elif mode == "locked":
            first = start_keyring_daemon(env, TEST_KEYRING_PASSWORD)  # creates the login keyring
            check_unlocked_store(env)
            stop(first)
            deadline = time.monotonic() + 15
            while name_has_owner(env, SECRETS_NAME):
                if time.monotonic() > deadline:
                    die("the first keyring daemon did not leave the bus")
                time.sleep(0.05)
            helpers.append(start_keyring_daemon(env, None))
            check_locked_store(env)
        elif mode == "silent":
            service = subprocess.Popen(["/usr/bin/python3", "-c", SILENT_SERVICE, SECRETS_NAME], env=env)
            helpers.append(service)
            wait_for_name(env, SECRETS_NAME, service)
        else:
            die(f"unknown mode {mode}")
        return subprocess.call(command, env=env)
    finally:
        for helper in helpers:
            stop(helper)


def main():
    args = sys.argv[1:]
    if len(args) >= 3 and args[0] == "--inner" and args[2] == "--":
        sys.exit(inner(args[1], args[3:]))
    if len(args) < 3 or args[1] != "--":
        die("usage: secret_service_fixture.py keyring|locked|silent|none -- COMMAND [ARGS...]")
    mode, command = args[0], args[2:]
    if mode not in ("keyring", "locked", "silent", "none"):
        die(f"unknown mode {mode}")
    for tool in ("dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool"):
        if shutil.which(tool) is None:
            die(f"{tool} is not installed (scripts/setup.sh installs it)")

    root = tempfile.mkdtemp(prefix="kestrova-secret-service-")
    try:
        env = private_environment(root, mode)
        if mode == "none":
            sys.exit(subprocess.call(command, env=env))
        sys.exit(subprocess.call(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                                  "--inner", mode, "--", *command], env=env))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
