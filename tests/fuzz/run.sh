#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each, at most JOBS (default 3) at once:
#   tests/fuzz/run.sh SECONDS [target...]
# Targets: reader real_form startup startup_tty (all when none is named).
# Builds first if needed. The working corpus grows in build-fuzz/corpus/<target>
# (seeded from tests/fuzz/corpus/<target>), findings go to
# build-fuzz/findings/<target>/, the log to build-fuzz/logs/<target>.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${FUZZ_OUT:-$root/build-fuzz}
seconds=${1:?usage: run.sh SECONDS [target...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader real_form startup startup_tty)
jobs=${JOBS:-3}
# The fast kernel, residual and result file on the calling thread only: the
# fuzz platform sees floating-point flags and ends the run on that thread.
export CAVITY_THREADS=1

[ -x "$out/fuzz_startup_tty" ] || "$here/build.sh" "$out"
mkdir -p "$out/logs"

run_one() {
  local t=$1 seeds=$1
  [ "$t" = startup_tty ] && [ ! -d "$here/corpus/$t" ] && seeds=startup
  mkdir -p "$out/corpus/$t" "$out/findings/$t"
  cp -n "$here/corpus/$seeds"/* "$out/corpus/$t"/ 2>/dev/null || true
  local max_len=1024
  [ "$t" = real_form ] && max_len=256
  # Keep going after a finding so that one run reports them all.
  "$out/fuzz_$t" "$out/corpus/$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -artifact_prefix="$out/findings/$t/" -print_final_stats=1 >"$out/logs/$t.log" 2>&1 || true
  local found
  found=$(find "$out/findings/$t" -type f | wc -l)
  echo "$t: $(grep -c 'ERROR: libFuzzer\|ERROR: AddressSanitizer\|runtime error' "$out/logs/$t.log" || true) reports," \
       "$found files in findings/$t, log logs/$t.log"
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait
