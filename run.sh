#!/usr/bin/env bash
# Builds cavity in Release and runs it.
#   ./run.sh              starts cavity in the run/ folder, which holds the parameter file
#                         Input_Parameters.Input (Reynolds number 100): you type n and m
#   ./run.sh N M [RE]     one command: runs an N x M grid at Reynolds number RE (default 100)
#                         in run/nN-mM-reRE/, then draws flow.png there and, on a square grid
#                         where Ghia et al. give that Reynolds number, compares with them
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: ./run.sh [N M [RE]]  (N, M: whole numbers of at least 1; RE: a positive number)"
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
mkdir -p "$dir"
cd "$dir"
printf 'Reynolds number\r\n%s\r\n' "$re" >Input_Parameters.Input
# The typed answers: n, m and the blank line that lets the run go on at the pause.
status=0
printf '%s\n%s\n\n' "$n" "$m" | CAVITY_HISTORY=history.csv "$here/build/cavity" || status=$?
[ "$status" -eq 0 ] || exit "$status"

shown=${dir#"$here"/}
tools=$here/tools
# Ghia et al. tabulate a square cavity, at these Reynolds numbers only.
ghia=$(/usr/bin/python3 -c "import sys; sys.path.insert(0, '$tools'); import ghia; \
print(' '.join(str(r) for r in ghia.reynolds_numbers()))")
re_key=$(/usr/bin/python3 -c "r = float('$re'); print(int(r) if r == int(r) else r)")
compare=""
if [ "$n" -ne "$m" ]; then
  why="their data are for a square cavity, and this grid is $n x $m"
elif [[ " $ghia " != *" $re_key "* ]]; then
  why="they give Re ${ghia// /, } only"
else
  compare=yes
fi
title="$n x $m grid, Re $re"
echo
if [ -n "$compare" ]; then
  "$tools/compare_ghia.py" Result.dat --re "$re_key" | tee compare-ghia.txt
  "$tools/plot_result.py" Result.dat --re "$re_key" -o flow.png --title "$title" >/dev/null
else
  "$tools/plot_result.py" Result.dat -o flow.png --title "$title" >/dev/null
fi
"$tools/plot_history.py" history.csv -o residual.png --title "$title" >/dev/null
echo "result:    $shown/Result.dat"
echo "residuals: $shown/history.csv, drawn in $shown/residual.png"
echo "picture:   $shown/flow.png"
if [ -n "$compare" ]; then
  echo "compared with Ghia et al. (1982): $shown/compare-ghia.txt"
else
  echo "not compared with Ghia et al. (1982): $why"
fi
