#!/usr/bin/env bash
# Installs the interface's locked npm packages (npm ci in web/) when the lock file is newer than the
# last install, which npm records in node_modules/.package-lock.json at the end of each; otherwise
# does nothing. scripts/install-deps.sh and the build's own rule both install through this one
# check, so a fresh checkout installs once however it is first built, and a start with nothing
# changed goes straight on.
# Usage: web-packages.sh [NPM]   (npm from the PATH unless given)
set -euo pipefail
cd "$(dirname "$0")/../web"
lock=package-lock.json
installed=node_modules/.package-lock.json
if [ ! -e "$installed" ] || [ "$lock" -nt "$installed" ]; then
  "${1:-npm}" ci --no-audit --no-fund
fi
