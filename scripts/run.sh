#!/usr/bin/env bash
# Installs what is missing, builds Mirvane and the local account service, and runs Mirvane signed in
# against that service. Mirvane is built to talk to the service on 127.0.0.1:8740 over plain http
# (a default build talks to the maker's https origin instead), and the service is started there with
# its data under the user's data folder and stopped again when Mirvane exits. A service that an
# earlier run of this script started and left running is used instead, once it is shown to be that
# service; anything else listening there stops the script. The self-updater's release feed is
# served from the folder `releases` inside the data folder: empty, as it starts, it tells Mirvane
# there is no newer release.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/local-service.sh

host=127.0.0.1
port=8740
origin="http://$host:$port"
data="${XDG_DATA_HOME:-$HOME/.local/share}/mirvane-service"
releases="$data/releases"
state="${XDG_STATE_HOME:-$HOME/.local/state}"
pid_file="$state/mirvane-service.pid"
service_binary=build/bin/mirvane-service

scripts/install-deps.sh
scripts/build-for-run.sh "$origin"

listening() { (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; }

service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    # Only the record of this run's own service is removed.
    if [ "$(head -n 1 "$pid_file" 2>/dev/null)" = "$service_pid" ]; then rm -f "$pid_file"; fi
    service_pid=""
  fi
}

if listening; then
  if ! service_is_ours "$host" "$port" "$pid_file" "$service_binary"; then
    echo "Something else listens on $host:$port, where this build of Mirvane sends passwords, tokens and" >&2
    echo "Drive files. Stop it, or stop the mirvane-service that runs there, and run this script again." >&2
    exit 1
  fi
  echo "The account service that an earlier run started on $origin is still running; Mirvane uses it."
else
  mkdir -p "$state"
  # The service keeps its data folder private; the feed's folder inside it is made the same way.
  (umask 077 && mkdir -p "$releases")
  log="$state/mirvane-service.log"
  # The log carries password-reset links: only the user may read it.
  (umask 077 && touch "$log")
  ready="$(mktemp)"
  "$service_binary" --listen "$host:$port" --data "$data" --releases "$releases" >"$ready" 2>>"$log" &
  service_pid=$!
  trap stop_service EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # Later runs use this service only while this record names it.
  (umask 077 && echo "$service_pid" >"$pid_file")
  # It prints one line once it listens, within a few tens of milliseconds; look often, and give it
  # 30 seconds on a busy machine.
  said=""
  for _ in $(seq 1 3000); do
    read -r said <"$ready" || true
    [[ "$said" == "mirvane-service listening on "* ]] && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
      echo "The account service did not start; see $log." >&2
      rm -f "$ready"
      exit 1
    fi
    sleep 0.01
  done
  if [[ "$said" != "mirvane-service listening on "* ]]; then
    echo "The account service did not say it was ready; see $log." >&2
    rm -f "$ready"
    exit 1
  fi
  rm -f "$ready"
  echo "The account service runs on $origin (data in $data, release feed from $releases, log in $log)."
fi

status=0
build/bin/mirvane "$@" || status=$?
exit "$status"
