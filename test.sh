#!/usr/bin/env bash
# Builds cavity and runs every test: the Release build's whole suite, the Windows
# program under wine and the ARM program under qemu where their tools are installed,
# then the unit and golden tests again under AddressSanitizer and UBSan.
#   ./test.sh          the default suite
#   ./test.sh --all    also the tests labelled long (the validation run against Ghia et al.)
# Builds print one line each (their output goes to a log, shown when they fail); each
# suite prints its counts, the output of its failed tests and why each skipped test did
# not run. The last line is "N passed, N failed" over all the suites.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
"$here/scripts/ensure_packages.sh" cmake g++ make libgtest-dev libbenchmark-dev \
  libxxhash-dev xxhash python3 python3-numpy python3-matplotlib python3-meshio python3-h5py \
  python3-distributed
labels=()
[ "${1:-}" = "--all" ] || labels=(-LE long)

passed=0
failed=0

# build NAME DIR CMAKE_ARGS...: configures and builds quietly; a failed build ends the script.
build() {
  local name=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  local log="$dir/build.log"
  if cmake -S "$here" -B "$dir" "$@" >"$log" 2>&1 && cmake --build "$dir" -j"$jobs" >>"$log" 2>&1; then
    local notes
    notes=$(grep -cE "(warning|note): " "$log" || true)
    echo "$name: built (${notes} compiler warnings or notes; log in ${log#"$here"/})"
  else
    echo "$name: the build failed; the end of ${log#"$here"/}:"
    tail -n 40 "$log" | sed 's/^/    /'
    echo "$passed passed, $((failed + 1)) failed"
    exit 1
  fi
}

# suite NAME DIR CTEST_ARGS...: runs ctest quietly and adds its counts.
suite() {
  local name=$1 dir=$2
  shift 2
  local junit="$dir/Testing/test-results.xml"
  mkdir -p "$dir/Testing"
  rm -f "$junit"
  (cd "$dir" && ctest -j"$jobs" --output-junit "$junit" "$@" >"$dir/Testing/ctest.log" 2>&1) || true
  local out counts
  out=$(/usr/bin/python3 "$here/scripts/test_summary.py" "$name" "$junit")
  counts=$(tail -n 1 <<<"$out")
  sed '$d' <<<"$out"
  passed=$((passed + ${counts% *}))
  failed=$((failed + ${counts#* }))
}

build build "$here/build" -DCMAKE_BUILD_TYPE=Release
suite ctest "$here/build" "${labels[@]}"

# The 32-bit Windows program under wine, where the cross compiler and wine are installed.
if command -v wine >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null; then
  mkdir -p "$here/build-win"
  log="$here/build-win/test_windows.log"
  "$here/scripts/test_windows.sh" >"$log" 2>&1 || true
  last=$(tail -n 1 "$log")
  if [[ "$last" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    echo "test_windows: ${BASH_REMATCH[1]} passed, ${BASH_REMATCH[2]} failed (log in ${log#"$here"/})"
    grep "^FAIL " "$log" | sed 's/^/  /' || true
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
  else
    echo "test_windows: did not finish; the end of ${log#"$here"/}:"
    tail -n 20 "$log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
else
  echo "test_windows: skipped (mingw-w64 or wine is not installed: the Windows program is not built)"
fi

# The 64-bit ARM Linux program under qemu, where the cross compiler and the emulator are installed.
if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
  build build-arm "$here/build-arm" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCAVITY_BENCH=OFF
  # The million-step run and the long whole runs of the threaded result file take minutes
  # under the emulator; they test the loop and the threads, not the arithmetic.
  echo "test_arm: step_limit, ResultFileRun, the checkpoint chain on the banded grid and the tolerance stops on nine threads left out (minutes under the emulator; they test the loop and the threads, not the arithmetic)"
  arm_labels=(-LE "long|many_threads")
  [ ${#labels[@]} -gt 0 ] || arm_labels=(-LE many_threads)
  suite test_arm "$here/build-arm" -E "step_limit|ResultFileRun|killed_run_chain.on_a_grid" "${arm_labels[@]}"
else
  echo "test_arm: skipped (g++-aarch64-linux-gnu or qemu-user is not installed: the ARM program is not built)"
fi

build build-sanitize "$here/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAVITY_SANITIZE=ON \
  -DCAVITY_BENCH=OFF
echo "sanitize: the tools, validation and exhaustive tests and the tolerance stops on nine threads left out (they test Python, the numbers and the threads, which the Release suite covers)"
suite sanitize "$here/build-sanitize" -LE "long|tools|validation|exhaustive|many_threads"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
