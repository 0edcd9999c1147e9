#!/usr/bin/env bash
# Installs the Debian packages named as arguments that are not installed yet.
# One line per install on the terminal; the package manager's output goes to
# build/install.log and is shown only when the install fails.
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
log="$(cd "$(dirname "$0")/.." && pwd)/build/install.log"
mkdir -p "$(dirname "$log")"
this_run=$(mktemp)
trap 'rm -f "$this_run"' EXIT
printf 'installing %s ... ' "${missing[*]}"
status=0
{ $sudo apt-get update -qq &&
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"; } >"$this_run" 2>&1 </dev/null || status=$?
cat "$this_run" >>"$log"
if [ "$status" -ne 0 ]; then
  echo "failed (log: $log)"
  cat "$this_run" >&2
  exit "$status"
fi
echo "done (log: $log)"
