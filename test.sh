#!/usr/bin/env bash
# Builds cavity and runs every test: the Release build's whole suite, then
# the unit and golden tests again under AddressSanitizer and UBSan.
#   ./test.sh          the default suite
#   ./test.sh --all    also the tests labelled long (the validation run against Ghia et al.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
"$here/scripts/ensure_packages.sh" cmake g++ make libgtest-dev libbenchmark-dev \
  python3 python3-numpy python3-matplotlib python3-meshio \
  python3-distributed
labels=()
[ "${1:-}" = "--all" ] || labels=(-LE long)

cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j"$jobs"
(cd "$here/build" && ctest --output-on-failure -j"$jobs" "${labels[@]}")

# The 32-bit Windows program under wine, where the cross compiler and wine are installed.
if command -v wine >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null; then
  "$here/scripts/test_windows.sh"
else
  echo "test_windows: skipped (mingw-w64 or wine is not installed)"
fi

# The 64-bit ARM Linux program under qemu, where the cross compiler and the emulator are installed.
if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
  cmake -S "$here" -B "$here/build-arm" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCAVITY_BENCH=OFF >/dev/null
  cmake --build "$here/build-arm" -j"$jobs"
  # The million-step run and the long whole runs of the threaded result file take minutes
  # under the emulator; they test the loop and the threads, not the arithmetic.
  (cd "$here/build-arm" && ctest --output-on-failure -j"$jobs" -E "step_limit|ResultFileRun" "${labels[@]}")
else
  echo "test_arm: skipped (g++-aarch64-linux-gnu or qemu-user is not installed)"
fi

cmake -S "$here" -B "$here/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAVITY_SANITIZE=ON \
  -DCAVITY_BENCH=OFF >/dev/null
cmake --build "$here/build-sanitize" -j"$jobs"
(cd "$here/build-sanitize" && ctest --output-on-failure -j"$jobs" -LE "long|tools|validation|exhaustive")
