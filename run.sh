#!/usr/bin/env bash
# Builds cavity in Release and starts it in the run/ folder, which holds the
# parameter file Input_Parameters.Input (Reynolds number 100).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/ensure_packages.sh" cmake g++ make python3-numpy python3-matplotlib
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target cavity >/dev/null
cd "$here/run"
exec "$here/build/cavity"
