#!/usr/bin/env bash
# A start of scripts/run.sh with nothing changed goes straight to the program: install-deps.sh
# installs the interface's packages only when their lock file changed, and the build's web rule
# builds the interface only when one of its inputs changed.
# Usage: quick_start_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir="$1"
build_dir="$2"

T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok $1"; else echo "FAILED $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}

# install-deps.sh in a copy of the tree, with stand-ins that say every package is installed and
# record each npm call (an npm ci leaves the record of its install behind, as npm does).
mkdir -p "$T/tree/scripts" "$T/tree/web" "$T/bin"
cp "$source_dir/scripts/install-deps.sh" "$T/tree/scripts/"
echo '{}' >"$T/tree/web/package-lock.json"
cat >"$T/bin/dpkg-query" <<'SH'
#!/bin/sh
for a; do case "$a" in -*) ;; *) echo "$a installed";; esac; done
SH
cat >"$T/bin/npm" <<'SH'
#!/bin/sh
echo "$*" >>"$CALLS"
mkdir -p web/node_modules && touch web/node_modules/.package-lock.json
SH
printf '#!/bin/sh\n' >"$T/bin/node"
chmod +x "$T/bin/"*
export CALLS="$T/calls"
install() {
  : >"$CALLS"
  (cd "$T/tree" && PATH="$T/bin:$PATH" bash scripts/install-deps.sh) >/dev/null 2>&1 || echo "install-deps.sh failed" >>"$CALLS"
  wc -l <"$CALLS" | tr -d ' '
}
check "a first start installs the packages" 1 "$(install)"
check "a start with nothing changed installs nothing" 0 "$(install)"
touch -d '-1 minute' "$T/tree/web/node_modules/.package-lock.json"; touch "$T/tree/web/package-lock.json"
check "a changed lock file installs them again" 1 "$(install)"
check "and only once" 0 "$(install)"

# The web rule of a build that has already built the interface has nothing to do. (A dry run would
# not tell: it stops at the build's check of its globbed folders.)
if [ -f "$build_dir/web-built.stamp" ] && command -v ninja >/dev/null; then
  ran="$(ninja -C "$build_dir" web 2>&1)"
  check "a built interface is not built again" "" "$(grep -E "Building the web interface|Installing the web interface" <<<"$ran")"
else
  echo "skipped the build rule: this build has not built the interface"
fi
[ "$failures" -eq 0 ]
