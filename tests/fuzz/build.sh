#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz/:
#   fuzz_reader, fuzz_real_form, fuzz_startup, fuzz_startup_tty.
# The program's sources are linked with the in-memory platform of
# platform_fuzz.cpp instead of src/platform/posix/, and with stages_fuzz.cpp
# instead of solver.cpp.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-fuzz}
cxx=${CXX:-clang++-14}
mkdir -p "$out/obj"

# -fopenmp: the kernel, the residual and the result file run their loops on OpenMP's threads.
flags=(-std=c++20 -O1 -g -ffp-contract=off -fno-fast-math -fopenmp -Wall -Wextra
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -I"$root/src" -I"$root/tests")

sources=()
for f in "$root"/src/platform/*.cpp "$root"/src/textio/*.cpp "$root"/src/lattice/*.cpp "$root"/src/output/*.cpp \
         "$root"/src/run/*.cpp; do
  case $(basename "$f") in
    solver.cpp) continue ;;
  esac
  sources+=("$f")
done
sources+=("$root/tests/util/exact_real_text.cpp" "$here/platform_fuzz.cpp" "$here/stages_fuzz.cpp"
          "$here/fuzz_reader.cpp" "$here/fuzz_real_form.cpp" "$here/fuzz_startup.cpp")

# One object per source, named after its folder and file, built a few at a time.
objects=()
for f in "${sources[@]}"; do
  objects+=("$out/obj/$(basename "$(dirname "$f")")_$(basename "${f%.cpp}").o")
done
pids=()
for k in "${!sources[@]}"; do
  src=${sources[$k]}; obj=${objects[$k]}
  extra=()
  # clang has no "#pragma GCC target": the vector kernels get the targets
  # for the whole file instead (the fuzzing machine must have them).
  case $(basename "$src") in fast_rows.cpp) extra=(-mavx2 -mavx512f -mavx512vl -mavx512dq -Wno-unknown-pragmas) ;; esac
  "$cxx" "${flags[@]}" "${extra[@]}" -c "$src" -o "$obj" &
  pids+=($!)
  if [ ${#pids[@]} -ge "${JOBS:-4}" ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p"; done

"$cxx" "${flags[@]}" -DCAVITY_FUZZ_TTY=1 -c "$here/fuzz_startup.cpp" -o "$out/obj/fuzz_startup_tty.o"

rm -f "$out/libprogram.a"
program=()
for o in "${objects[@]}"; do
  case $(basename "$o") in fuzz_fuzz_*) ;; *) program+=("$o") ;; esac
done
ar rcs "$out/libprogram.a" "${program[@]}"

link() {
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$out/obj/$1.o" "$out/libprogram.a" -lm -o "$out/$2"
}
link fuzz_fuzz_reader fuzz_reader
link fuzz_fuzz_real_form fuzz_real_form
link fuzz_fuzz_startup fuzz_startup
link fuzz_startup_tty fuzz_startup_tty
echo "built in $out"
