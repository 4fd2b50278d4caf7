#!/bin/sh
# Runs a command with a private session bus and an unlocked gnome-keyring of its own, in a
# throw-away home, so keyring tests never touch the user's real keyring.
set -eu
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export HOME="$T/home" XDG_RUNTIME_DIR="$T/run" MIRVANE_TEST_KEYRING=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c 'printf pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "$@"' sh "$@"
