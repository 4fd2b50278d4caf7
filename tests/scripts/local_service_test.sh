#!/usr/bin/env bash
# scripts/run.sh uses a service already listening on its address only when it is the
# mirvane-service that run.sh recorded there, on that address, naming that address as its issuer.
# Usage: local_service_test.sh MIRVANE_SERVICE_BINARY
set -uo pipefail
service_binary="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/local-service.sh"

T="$(mktemp -d)"
children=()
cleanup() {
  for pid in "${children[@]}"; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$T"
}
trap cleanup EXIT

# A port nothing listened on a moment ago. Another program may take it before the service binds it,
# so a start on it is tried again on another port.
free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });'
}

# start_service NAME [ARGS...]: the real service on a free port, which it must be given by number
# (run.sh's check reads the address from its command line); waits for the line it prints once it
# listens, and sets NAME_port and NAME_pid.
start_service() {
  local name="$1" attempt port line pid
  shift
  for attempt in 1 2 3 4 5; do
    port="$(free_port)"
    rm -f "$T/$name.ready"
    mkfifo "$T/$name.ready"
    "$service_binary" --listen "127.0.0.1:$port" --data "$T/$name" "$@" >"$T/$name.ready" 2>"$T/$name.log" &
    pid=$!
    line=""
    read -r -t 60 line <"$T/$name.ready"
    case "$line" in
      "mirvane-service listening on "*)
        children+=("$pid")
        eval "${name}_pid=$pid ${name}_port=$port"
        return 0 ;;
    esac
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  echo "the service $name did not start: $(cat "$T/$name.log")"
  exit 1
}

passed=0
failed=0
# expect NAME ok|refused WHY_PART HOST PORT PID_FILE BINARY
expect() {
  local name="$1" want="$2" why="$3"
  shift 3
  local said got
  said="$(service_is_ours "$@" 2>&1)" && got=ok || got=refused
  if [ "$got" = "$want" ] && { [ -z "$why" ] || [[ "$said" == *"$why"* ]]; }; then
    passed=$((passed + 1))
  else
    echo "FAILED $name: wanted $want ($why), got $got: $said"
    failed=$((failed + 1))
  fi
}

start_service ours
port="$ours_port"
echo "$ours_pid" >"$T/ours.pid"
expect "the service run.sh recorded" ok "" 127.0.0.1 "$port" "$T/ours.pid" "$service_binary"
expect "no record" refused "No mirvane-service" 127.0.0.1 "$port" "$T/missing.pid" "$service_binary"
echo "not a pid" >"$T/garbage.pid"
expect "a record without a process id" refused "does not hold" 127.0.0.1 "$port" "$T/garbage.pid" "$service_binary"
echo "$$" >"$T/other.pid"
expect "a record naming another program" refused "is not this build's" 127.0.0.1 "$port" "$T/other.pid" "$service_binary"
expect "another build's service" refused "is not this build's" 127.0.0.1 "$port" "$T/ours.pid" /bin/sleep
other_port="$(free_port)"
expect "the recorded service listens elsewhere" refused "does not listen on" 127.0.0.1 "$other_port" "$T/ours.pid" "$service_binary"

# The real service, but one that answers as another issuer.
start_service elsewhere --public-url https://elsewhere.example
echo "$elsewhere_pid" >"$T/elsewhere.pid"
expect "a service naming another issuer" refused "names the issuer \"https://elsewhere.example\"" \
  127.0.0.1 "$elsewhere_port" "$T/elsewhere.pid" "$service_binary"

# An impostor that answers the discovery document exactly as the service would, on a port the
# system gives it and that it then says.
mkfifo "$T/impostor.ready"
node -e '
  const server = require("http").createServer((req, res) => {
    res.setHeader("content-type", "application/json");
    res.end(JSON.stringify({ issuer: `http://127.0.0.1:${server.address().port}` }));
  }).listen(0, "127.0.0.1", () => console.log(server.address().port));
' >"$T/impostor.ready" &
children+=($!)
impostor_pid=$!
impostor_port=""
read -r -t 60 impostor_port <"$T/impostor.ready"
echo "$impostor_pid" >"$T/impostor.pid"
expect "an impostor" refused "is not this build's" 127.0.0.1 "$impostor_port" "$T/impostor.pid" "$service_binary"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
