#!/usr/bin/env bash
# Builds cavity in Release and runs it; ./run.sh --help says how.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: ./run.sh [--settle[=BOUND]] [--verbose] [N M [RE]] | --watch DIR [--once] | --help  (N, M: whole numbers of at least 1; RE: a positive number)"
help="$usage

  ./run.sh              builds cavity and starts it in run/, whose parameter file
                        Input_Parameters.Input holds the Reynolds number (100): you type n and m
  ./run.sh N M [RE]     one command: runs an N x M grid at Reynolds number RE (default 100) in
                        run/nN-mM-reRE/ (-uU added for a CAVITY_LID_SPEED U other than 0.1),
                        with one progress line (step, residual, steps per
                        second, time left); the whole transcript is kept in transcript.txt
                        there. It draws flow.png and residual.png and, on a square grid where
                        Ghia et al. give that Reynolds number, compares with them. The last
                        lines say what the run did (steps, final residual, time, speed, row
                        code, threads), what stopped it (the residual's bound, or the step
                        limit) and whether its flow was steady: the change of psi_min, its
                        position, the centre-line extrema and the kinetic energy over the last
                        10 lid transits (m / lid speed steps each). A run stopped by Ctrl-C or a
                        kill goes on from its checkpoint (written every 600 s) when the same
                        command is given again.
  --settle[=BOUND]      ends the run once its flow has settled: every quantity above changed,
                        and would still drift, by less than BOUND (default 1e-4) over the last
                        10 lid transits (CAVITY_SETTLE_TRANSITS sets another number)
  --verbose             shows the program's whole transcript as it comes, in place of the
                        progress line
  ./run.sh --watch DIR  redraws DIR/watch.png from the run's snapshots and residual history as
                        they change, with the steps done, the time left and whether the flow
                        is steady (tools/watch.py; --once draws once, tools/watch.py --help for
                        the rest)
  ./run.sh --help       this text

  CAVITY_LID_SPEED, CAVITY_THREADS, CAVITY_TOLERANCE and the program's other settings are
  passed on to it (docs/running.md)."
refuse() {
  echo "run.sh: $1" >&2
  echo "$usage" >&2
  exit 2
}
case "${1:-}" in
  -h | --help)
    echo "$help"
    exit 0
    ;;
  --watch)
    shift
    "$here/scripts/ensure_packages.sh" python3-numpy python3-matplotlib
    exec "$here/tools/watch.py" "$@"
    ;;
esac
settle="" verbose=""
number='^([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$'
while [ $# -gt 0 ]; do
  case "$1" in
    --settle) settle=1e-4 ;;
    --settle=*)
      settle=${1#--settle=}
      [[ "$settle" =~ $number ]] && [[ ! "$settle" =~ ^[0.]+([eE].*)?$ ]] ||
        refuse "--settle=BOUND must be a positive number (it is \"$settle\")"
      ;;
    --verbose | -v) verbose=1 ;;
    --) shift; break ;;
    -?*) refuse "unknown option \"$1\"" ;;
    *) break ;;
  esac
  shift
done
transits=${CAVITY_SETTLE_TRANSITS:-10}
if [ -n "${CAVITY_SETTLE_TRANSITS+set}" ]; then
  [[ "$transits" =~ $number ]] && [[ ! "$transits" =~ ^[0.]+([eE].*)?$ ]] || {
    echo "run.sh: CAVITY_SETTLE_TRANSITS must be a positive number (it is \"$transits\")" >&2
    exit 1
  }
fi
if [ $# -eq 1 ] || [ $# -gt 3 ]; then
  [ $# -eq 1 ] && refuse "give both N and M (only \"$1\" was given)"
  refuse "at most three arguments, N M RE (\"$4\" is one too many)"
fi
if [ $# -eq 0 ] && { [ -n "$settle" ] || [ -n "$verbose" ]; }; then
  refuse "--settle and --verbose go with N M [RE]"
fi
if [ $# -ne 0 ]; then
  n=$1 m=$2 re=${3:-100}
  [[ "$n" =~ ^[0-9]+$ && "$n" -ge 1 ]] || refuse "N must be a whole number of at least 1 (it is \"$n\")"
  [[ "$m" =~ ^[0-9]+$ && "$m" -ge 1 ]] || refuse "M must be a whole number of at least 1 (it is \"$m\")"
  [[ "$re" =~ $number ]] && [[ ! "$re" =~ ^[0.]+([eE].*)?$ ]] ||
    refuse "RE must be a positive number (it is \"$re\")"
fi

"$here/scripts/ensure_packages.sh" cmake g++ make libxxhash-dev python3-numpy python3-matplotlib
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target cavity >/dev/null
if [ $# -eq 0 ]; then
  cd "$here/run"
  exec "$here/build/cavity"
fi

# A lid speed other than the program's 0.1 runs in a folder of its own: a checkpoint holds
# the lid speed it was made with.
lid_dir=""
if [ -n "${CAVITY_LID_SPEED+set}" ]; then
  case $(/usr/bin/python3 -c "
import math, os
try:
    u = float(os.environ['CAVITY_LID_SPEED'])
    print('bad' if not (math.isfinite(u) and 0 < u <= 0.5) else 'same' if u == 0.1 else 'other')
except ValueError:
    print('bad')" 2>/dev/null || echo bad) in
    same) ;;
    other) lid_dir="-u$CAVITY_LID_SPEED" ;;
    *)
      echo "run.sh: CAVITY_LID_SPEED must be a positive number of at most 0.5 (it is \"$CAVITY_LID_SPEED\")" >&2
      exit 1
      ;;
  esac
fi
dir="$here/run/n$n-m$m-re$re$lid_dir"
shown=${dir#"$here"/}
tools=$here/tools
mkdir -p "$dir"
cd "$dir"
# One run a folder: a second one started here while the first runs would overwrite its
# files. The lock goes with run.sh's process, however it ends.
exec 9>>.run.lock
if ! flock -n 9; then
  echo "run.sh: another run is using $shown (its history, checkpoint and files): wait for it to end, or run elsewhere" >&2
  exit 1
fi
printf 'Reynolds number\r\n%s\r\n' "$re" >Input_Parameters.Input

# tau = 0.5 + 3 x viscosity (lid speed x m / Re). Runs with tau - 0.5 of 0.01 or less ended in
# M6104 on every grid tried from 4 x 4 to 256 x 256; at 0.012 all but 4 x 4 and 8 x 8 ran on,
# and at 0.015 all but 4 x 4.
read -r tau margin fine_m low_re lid tau_rule < <(/usr/bin/python3 -c "
import math, os
m, re = $m, float('$re')
try:
    lid = float(os.environ.get('CAVITY_LID_SPEED', '0.1'))
    assert 0 < lid <= 0.5
except (ValueError, AssertionError):
    lid = 0.1
k = 3 * lid
rule = '0.3' if lid == 0.1 else f'{k:g}'
print(f'{0.5 + k * m / re:.6g}', 'low' if k * m / re < 0.0125 else 'ok',
      math.ceil(0.015 * re / k - 1e-9), f'{k * m / 0.015:g}', f'{lid!r}', rule)")
tau_is="tau = 0.5 + $tau_rule m / Re = $tau (m = $m, Re = $re)"
tau_fix="m >= $fine_m or Re <= $low_re gives tau >= 0.515"
# A grid with no interior node has no flow to go unstable.
[ "$n" -ge 2 ] && [ "$m" -ge 2 ] || margin=ok
if [ "$margin" = low ]; then
  echo "run.sh: warning: $tau_is is within 0.0125 of 0.5, where runs usually end in M6104 (an overflow): $tau_fix" >&2
fi

# A run stopped before its end left its checkpoint: the same command goes on from it.
checkpoint=checkpoint.ckpt
# A file that is not a sound checkpoint is left for the program, whose refusal names it.
if resume=$(cd "$here" && "$tools/checkpoint_header.py" "$shown/$checkpoint" 2>/dev/null); then
  echo "$resume"
else
  # A fresh start: the settling record of an earlier run is not this one's.
  rm -f settling.csv
fi
rm -f settled.txt .run.pid
# The typed answers: n, m and the blank line that lets the run go on at the pause. The
# program's standard error is kept in stderr.txt when it wrote anything, even at a Ctrl-C;
# its standard output, the whole transcript, in transcript.txt.
trap '[ -s "$dir/stderr.txt" ] || rm -f "$dir/stderr.txt"; rm -f "$dir/.run.pid"' EXIT
monitor=("$tools/run_monitor.py" . "$m" --pid-file .run.pid --lid-speed "$lid"
         --transits "$transits" --tolerance "${CAVITY_TOLERANCE:-1e-7}")
[ -n "$settle" ] && monitor+=(--settle "$settle")
[ -z "$verbose" ] && [ -t 2 ] && monitor+=(--progress)
"${monitor[@]}" &
monitor_pid=$!
status=0
if [ -n "$verbose" ]; then
  printf '%s\n%s\n\n' "$n" "$m" |
    (echo "$BASHPID" >.run.pid
     CAVITY_HISTORY=history.csv CAVITY_CHECKPOINT=$checkpoint exec "$here/build/cavity") \
      2>stderr.txt > >(tee transcript.txt) || status=$?
else
  printf '%s\n%s\n\n' "$n" "$m" |
    (echo "$BASHPID" >.run.pid
     CAVITY_HISTORY=history.csv CAVITY_CHECKPOINT=$checkpoint exec "$here/build/cavity") \
      2>stderr.txt >transcript.txt || status=$?
fi
wait "$monitor_pid" || true
cat stderr.txt >&2
settled=""
if [ "$status" -eq 143 ] && [ -s settled.txt ]; then
  # Ended by the settling stop: the run is done, not to be gone on with.
  settled=yes status=0
  rm -f "$checkpoint"
fi
if [ "$status" -ne 0 ]; then
  if grep -q "run-time error M61" stderr.txt && [ "$margin" = low ]; then
    echo "run.sh: the run failed: $tau_is is too close to 0.5 for the BGK collision to stay stable; $tau_fix" >&2
  fi
  if grep -q "run-time error F6772" stderr.txt; then
    /usr/bin/python3 -c "
nodes = ($n + 1) * ($m + 1)
need = nodes * 14 * 4
have = 0
for line in open('/proc/meminfo'):
    if line.startswith('MemAvailable:'):
        have = int(line.split()[1]) * 1024
print(f'run.sh: a $n x $m grid needs at least {need / 2**30:.3g} GiB for its fields (14 floats a node), and this machine has {have / 2**30:.3g} GiB available')" >&2
  fi
  if grep -q "in use by another run" stderr.txt; then
    echo "run.sh: another run is using $shown/$checkpoint: wait for it to end, or run elsewhere" >&2
  elif grep -q "^cavity: checkpoint " stderr.txt; then
    echo "run.sh: remove $shown/$checkpoint to start afresh" >&2
  elif [ -e "$checkpoint" ]; then
    # Resuming from it meets the same fault at the same step.
    echo "run.sh: $shown/$checkpoint is kept, and the same command goes on from it; remove it to start afresh" >&2
  fi
  exit "$status"
fi

# Ghia et al. tabulate a square cavity, at these Reynolds numbers only.
ghia=$(/usr/bin/python3 -c "import sys; sys.path.insert(0, '$tools'); import ghia; \
print(' '.join(str(r) for r in ghia.reynolds_numbers()))")
re_key=$(/usr/bin/python3 -c "r = float('$re'); print(int(r) if r == int(r) else r)")
compare=""
# Every node of a grid 1 wide or 1 high is a wall or the lid: no centre lines to compare.
if [ "$n" -lt 2 ] || [ "$m" -lt 2 ]; then
  why="a $n x $m grid has no interior node"
elif [ "$n" -ne "$m" ]; then
  why="their data are for a square cavity, and this grid is $n x $m"
elif [[ " $ghia " != *" $re_key "* ]]; then
  why="they give Re ${ghia// /, } only"
else
  compare=yes
fi
title="$n x $m grid, Re $re"
echo
plot=("$tools/plot_result.py" Result.dat -o flow.png --title "$title")
if [ -n "$compare" ]; then
  "$tools/compare_ghia.py" Result.dat --re "$re_key" --lid-speed "$lid" >compare-ghia.txt
  grep -E "^  largest|^  run  |^  Ghia1982|^  Botella" compare-ghia.txt || true
  plot+=(--re "$re_key")
fi
# A flow that cannot be drawn (a fluid at rest) is said on the picture's line.
flat=""
if ! drawn=$("${plot[@]}" 2>&1 >/dev/null); then
  flat=${drawn#*: error: Result.dat: }
  rm -f flow.png
fi
"$tools/plot_history.py" history.csv -o residual.png --title "$title" >/dev/null
echo "result:    $shown/Result.dat"
echo "residuals: $shown/history.csv, drawn in $shown/residual.png"
if [ -z "$flat" ]; then
  echo "picture:   $shown/flow.png"
else
  echo "picture:   none: $flat"
fi
if [ -n "$compare" ]; then
  echo "compared with Ghia et al. (1982): $shown/compare-ghia.txt"
else
  echo "not compared with Ghia et al. (1982): $why"
fi
summary=("$tools/run_summary.py" history.csv "$n" "$m" --settling settling.csv --lid-speed "$lid"
         --transits "$transits" --bound "${settle:-1e-4}")
[ -n "$settled" ] && summary+=(--settled settled.txt)
echo "transcript: $shown/transcript.txt"
"${summary[@]}"
