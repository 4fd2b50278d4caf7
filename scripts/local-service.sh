# Sourced by scripts/run.sh: whether the listener on the local account service's address is the
# mirvane-service that run.sh itself started there. A default build of Mirvane trusts that address
# with passwords, tokens, Drive files and updates, so any other listener is refused.

# service_is_ours HOST PORT PID_FILE SERVICE_BINARY
# True when PID_FILE names a live process of this user that runs SERVICE_BINARY with
# `--listen HOST:PORT`, and the OpenID discovery document on that address names exactly
# http://HOST:PORT as its issuer. Otherwise says why on standard error and answers false.
service_is_ours() {
  local host="$1" port="$2" pid_file="$3" binary="$4"
  local origin="http://$host:$port" pid exe issuer
  if [ ! -r "$pid_file" ]; then
    echo "No mirvane-service started by scripts/run.sh is recorded in $pid_file." >&2
    return 1
  fi
  pid="$(head -n 1 "$pid_file")"
  case "$pid" in
    ''|*[!0-9]*) echo "$pid_file does not hold a process id." >&2; return 1 ;;
  esac
  # Only the process's owner (or root) can read where its program is.
  exe="$(readlink "/proc/$pid/exe" 2>/dev/null || true)"
  if [ -z "$exe" ] || [ "$exe" != "$(readlink -f "$binary")" ]; then
    echo "Process $pid recorded in $pid_file is not this build's mirvane-service ($binary)." >&2
    return 1
  fi
  if ! tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -A1 -x -e '--listen' | grep -q -x -F "$host:$port"; then
    echo "The mirvane-service recorded in $pid_file does not listen on $host:$port." >&2
    return 1
  fi
  # The issuer is what Mirvane checks sign-in answers against: it must be this very address.
  issuer="$(node -e '
    const ctl = new AbortController();
    setTimeout(() => ctl.abort(), 5000).unref();
    fetch(process.argv[1] + "/.well-known/openid-configuration", { signal: ctl.signal, redirect: "error" })
      .then((r) => (r.ok ? r.json() : {}))
      .then((d) => process.stdout.write(typeof d.issuer === "string" ? d.issuer : ""))
      .catch(() => {});
  ' "$origin" 2>/dev/null || true)"
  if [ "$issuer" != "$origin" ]; then
    echo "The service on $host:$port names the issuer \"$issuer\", not $origin." >&2
    return 1
  fi
  return 0
}
