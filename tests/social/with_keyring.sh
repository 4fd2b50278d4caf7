#!/bin/sh
# Runs the social keyring tests against a private session bus. "unlocked" starts gnome-keyring
# unlocked; "locked" starts it without unlocking, so it cannot be used; "missing" has no Secret
# Service on the bus at all.
set -eu
MODE=$1
shift
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export HOME="$T/home" XDG_RUNTIME_DIR="$T/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
case "$MODE" in
  unlocked)
    export MIRVANE_TEST_KEYRING=1
    dbus-run-session -- sh -c 'printf pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "$@"' sh "$@" ;;
  locked)
    export MIRVANE_TEST_KEYRING=locked
    dbus-run-session -- sh -c 'gnome-keyring-daemon --start --components=secrets >/dev/null; "$@"' sh "$@" ;;
  missing)
    export MIRVANE_TEST_KEYRING=missing
    # No bus at all: a bus would start the keyring daemon on demand.
    DBUS_SESSION_BUS_ADDRESS="unix:path=$T/no-bus" "$@" ;;
esac
