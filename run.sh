#!/usr/bin/env bash
# Builds cavity in Release and runs it; ./run.sh --help says how.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: ./run.sh [N M [RE]] | --watch DIR [--once] | --help  (N, M: whole numbers of at least 1; RE: a positive number)"
help="$usage

  ./run.sh              builds cavity and starts it in run/, whose parameter file
                        Input_Parameters.Input holds the Reynolds number (100): you type n and m
  ./run.sh N M [RE]     one command: runs an N x M grid at Reynolds number RE (default 100) in
                        run/nN-mM-reRE/, draws flow.png and residual.png there and, on a square
                        grid where Ghia et al. give that Reynolds number, compares with them;
                        the last line says what the run did (steps, final residual, time,
                        speed, row code, threads). A run stopped by Ctrl-C or a kill goes on
                        from its checkpoint (written every 600 s) when the same command is
                        given again.
  ./run.sh --watch DIR  redraws DIR/watch.png from the run's snapshots and residual history as
                        they change, with the steps done and the time left (tools/watch.py;
                        --once draws once, tools/watch.py --help for the rest)
  ./run.sh --help       this text"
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
if [ $# -ne 0 ] && [ $# -ne 2 ] && [ $# -ne 3 ]; then
  echo "$usage" >&2
  exit 2
fi
if [ $# -ne 0 ]; then
  n=$1 m=$2 re=${3:-100}
  [[ "$n" =~ ^[0-9]+$ && "$m" =~ ^[0-9]+$ && "$n" -ge 1 && "$m" -ge 1 ]] || { echo "$usage" >&2; exit 2; }
  [[ "$re" =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$ ]] && [[ ! "$re" =~ ^[0.]+([eE].*)?$ ]] ||
    { echo "$usage" >&2; exit 2; }
fi

"$here/scripts/ensure_packages.sh" cmake g++ make libxxhash-dev python3-numpy python3-matplotlib
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target cavity >/dev/null
if [ $# -eq 0 ]; then
  cd "$here/run"
  exec "$here/build/cavity"
fi

dir="$here/run/n$n-m$m-re$re"
shown=${dir#"$here"/}
tools=$here/tools
mkdir -p "$dir"
cd "$dir"
printf 'Reynolds number\r\n%s\r\n' "$re" >Input_Parameters.Input

# tau = 0.5 + 3 x viscosity (0.1 m / Re). Runs with tau - 0.5 of 0.01 or less ended in M6104
# on every grid tried from 4 x 4 to 256 x 256; at 0.012 all but 4 x 4 and 8 x 8 ran on, and
# at 0.015 all but 4 x 4.
read -r tau margin fine_m low_re < <(/usr/bin/python3 -c "
import math
m, re = $m, float('$re')
print(f'{0.5 + 0.3 * m / re:.6g}', 'low' if 0.3 * m / re < 0.0125 else 'ok',
      math.ceil(0.05 * re), f'{20 * m:g}')")
tau_is="tau = 0.5 + 0.3 m / Re = $tau (m = $m, Re = $re)"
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
fi
# The typed answers: n, m and the blank line that lets the run go on at the pause. The
# program's standard error is kept in stderr.txt when it wrote anything, even at a Ctrl-C.
trap '[ -s "$dir/stderr.txt" ] || rm -f "$dir/stderr.txt"' EXIT
status=0
printf '%s\n%s\n\n' "$n" "$m" |
  CAVITY_HISTORY=history.csv CAVITY_CHECKPOINT=$checkpoint "$here/build/cavity" 2>stderr.txt ||
  status=$?
cat stderr.txt >&2
if [ "$status" -ne 0 ]; then
  if grep -q "run-time error M61" stderr.txt && [ "$margin" = low ]; then
    echo "run.sh: the run failed: $tau_is is too close to 0.5 for the BGK collision to stay stable; $tau_fix" >&2
  fi
  if grep -q "^cavity: checkpoint " stderr.txt; then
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
  "$tools/compare_ghia.py" Result.dat --re "$re_key" | tee compare-ghia.txt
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
"$tools/run_summary.py" history.csv "$n" "$m"
