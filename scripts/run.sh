#!/usr/bin/env bash
# Installs what is missing, builds Mirvane and the local account service, and runs Mirvane signed in
# against that service. The service is started on 127.0.0.1:8740 (the address this build of Mirvane
# talks to) with its data under the user's data folder, unless something already listens there, and
# it is stopped again when Mirvane exits. The self-updater's release feed is served from the folder
# `releases` inside that data folder: empty, as it starts, it tells Mirvane there is no newer release.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVANE_BUILD_TESTS=OFF
cmake --build build

host=127.0.0.1
port=8740
data="${XDG_DATA_HOME:-$HOME/.local/share}/mirvane-service"
releases="$data/releases"
state="${XDG_STATE_HOME:-$HOME/.local/state}"

listening() { (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; }

service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
  fi
}

if listening; then
  echo "An account service already listens on $host:$port; Mirvane uses that one."
else
  mkdir -p "$state"
  # The service keeps its data folder private; the feed's folder inside it is made the same way.
  (umask 077 && mkdir -p "$releases")
  log="$state/mirvane-service.log"
  # The log carries password-reset links: only the user may read it.
  (umask 077 && touch "$log")
  ready="$(mktemp)"
  build/bin/mirvane-service --listen "$host:$port" --data "$data" --releases "$releases" >"$ready" 2>>"$log" &
  service_pid=$!
  trap stop_service EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # It prints one line once it listens; give it a little while on a busy machine.
  for _ in $(seq 1 300); do
    grep -q '^mirvane-service listening on ' "$ready" && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
      echo "The account service did not start; see $log." >&2
      rm -f "$ready"
      exit 1
    fi
    sleep 0.1
  done
  if ! grep -q '^mirvane-service listening on ' "$ready"; then
    echo "The account service did not say it was ready; see $log." >&2
    rm -f "$ready"
    exit 1
  fi
  rm -f "$ready"
  echo "The account service runs on http://$host:$port (data in $data, release feed from $releases, log in $log)."
fi

status=0
build/bin/mirvane "$@" || status=$?
exit "$status"
