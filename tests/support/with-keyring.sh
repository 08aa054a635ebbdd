#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring Secret Service,
# with HOME and the XDG folders in a fresh temporary folder, so nothing touches the user's own
# keyring. Needs no display or terminal. Usage: with-keyring.sh COMMAND [ARGS...]
# The command finds the daemon's process id in TIDEWELL_KEYRING_DAEMON_PID, e.g. to stop it
# (SIGSTOP) and so stage a Secret Service that holds its name on the bus but never answers.
set -eu

base=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-keyring.XXXXXX")
cleanup() { rm -rf "$base"; }
trap cleanup EXIT INT TERM

mkdir -p "$base/home" "$base/data" "$base/config" "$base/cache" "$base/run"
chmod 700 "$base/run"
export HOME="$base/home"
export XDG_DATA_HOME="$base/data"
export XDG_CONFIG_HOME="$base/config"
export XDG_CACHE_HOME="$base/cache"
export XDG_RUNTIME_DIR="$base/run"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

# The daemon runs in the foreground under this script, so it is stopped when the command ends,
# however fast that is.
status=0
dbus-run-session -- sh -c '
  printf %s tidewell-test-keyring |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  daemon=$!
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
    tries=$((tries + 1))
    if [ "$tries" -ge 200 ]; then echo "with-keyring: the Secret Service did not start" >&2; kill "$daemon"; exit 125; fi
    sleep 0.05
  done
  status=0
  TIDEWELL_KEYRING_DAEMON_PID=$daemon "$@" || status=$?
  kill -CONT "$daemon" 2>/dev/null || true
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  exit "$status"' sh "$@" || status=$?
exit "$status"
