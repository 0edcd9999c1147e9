#!/usr/bin/env bash
# Cross-builds the 32-bit Windows program cavity.exe with mingw-w64 and runs it
# under wine against the same fixtures as the Linux build, byte for byte:
# the whole-run golden cases (redirected, and typed on wine's console), the
# error reports of each kind, and the pause handing a real command to cmd.exe.
#   scripts/test_windows.sh          build into build-win, then test
# Needs: cmake, mingw-w64 (i686), wine with wine32, python3.
# Ends with "N passed, N failed"; the status is non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-win"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

for tool in cmake i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump wine wineserver python3; do
  command -v "$tool" >/dev/null || { echo "test_windows: $tool is not installed" >&2; exit 1; }
done

cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs" --target cavity
exe="$build/cavity.exe"
probe="$build/wine-probe/command_probe.exe"
mkdir -p "$build/wine-probe"
i686-w64-mingw32-g++-posix -O2 -static -x c "$here/tests/wine/command_probe.c" -o "$probe"
holder="$build/wine-probe/hold_file.exe"
i686-w64-mingw32-g++-posix -O2 -static -x c "$here/tests/wine/hold_file.c" -o "$holder"

# A private prefix: nothing of the user's wine setup is used or changed. No
# Mono or Gecko: the program needs neither, and their installers would ask.
export WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "initialising the wine prefix"
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL $1: $2"
}

# Where two files first differ, for a failure message.
difference() {
  cmp "$1" "$2" 2>&1 | head -1 || true
}

# Wine 8 now and then crashes while it ends a process that has many busy
# threads (about one run in a hundred with 15, none seen with 4, also for a
# bare program of spinning std::threads): runs use at most 4 threads.
export CAVITY_THREADS=4

# Runs cavity.exe in a fresh folder with the given stdin file and any extra
# environment (NAME=value ...); leaves out, err and status in the folder.
runs="$build/wine-runs"
rm -rf "$runs"
mkdir -p "$runs"
run_exe() {
  local dir=$1 input=$2
  shift 2
  local status=0
  (cd "$dir" && env -u COMSPEC "$@" wine "$exe" <"$input" >out 2>err) || status=$?
  # A program started while the last one's wine server shuts down is refused
  # by wine itself before it runs: such a start is made once more.
  if [ ! -s "$dir/out" ] && grep -q "^wine client error" "$dir/err"; then
    status=0
    (cd "$dir" && env -u COMSPEC "$@" wine "$exe" <"$input" >out 2>err) || status=$?
  fi
  echo "$status" >"$dir/status"
}

# The same on a pseudo-terminal, where wine gives the program a real console
# and the typed lines go through the console's line input.
run_on_console() {
  local dir=$1 input=$2
  shift 2
  local status=0
  env -u COMSPEC "$@" python3 "$here/tests/wine/console_run.py" "$exe" "$dir" "$input" "$dir/out" \
    </dev/null >"$dir/err" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

# --- Build checks: one .exe that runs alone, arithmetic as on Linux. -------
imports=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u | tr '\n' ' ')
if [ "$imports" = "kernel32.dll msvcrt.dll " ]; then pass; else
  fail build_static "cavity.exe imports DLLs beyond the system's: $imports"
fi
flags=$(sed -n 's/^CXX_FLAGS = //p' "$build/CMakeFiles/cavity_lattice.dir/flags.make")
# shellcheck disable=SC2086
if printf '#include <cfloat>\nstatic_assert(FLT_EVAL_METHOD == 0, "");\n' |
  i686-w64-mingw32-g++-posix $flags -fsyntax-only -x c++ - 2>/dev/null; then pass; else
  fail build_eval_method "FLT_EVAL_METHOD is not 0 under the build's flags: $flags"
fi
# The program's own code does its arithmetic in SSE2 registers: no x87
# arithmetic (extended precision) and no fused multiply-add anywhere in it.
objects=("$build"/libcavity_*.a "$build/CMakeFiles/cavity.dir/src/main.cpp.obj")
x87=$(i686-w64-mingw32-objdump -d "${objects[@]}" |
  grep -cE '\s(fadd|faddp|fiadd|fsub|fsubp|fsubr|fsubrp|fisub|fmul|fmulp|fimul|fdiv|fdivp|fdivr|fdivrp|fidiv|fsqrt|fprem|fscale)[slt]?\s' || true)
fma=$(i686-w64-mingw32-objdump -d "${objects[@]}" | grep -ciE '\svfn?m(add|sub)' || true)
sse=$(i686-w64-mingw32-objdump -d "${objects[@]}" | grep -cE '\s(addsd|mulsd|divsd|subsd)\s' || true)
if [ "$x87" -eq 0 ] && [ "$fma" -eq 0 ] && [ "$sse" -gt 0 ]; then pass; else
  fail build_arithmetic "x87 arithmetic $x87, fused multiply-add $fma, SSE2 double arithmetic $sse"
fi

# --- The whole-run golden cases, with every kernel variant. ----------------
variants=("reference CAVITY_KERNEL=reference" "fast_1_thread CAVITY_THREADS=1"
  "fast_4_threads CAVITY_THREADS=4")
# Every row code this processor runs, not only the one a run picks: the
# program refuses, before the dialogue, one it cannot run.
mkdir -p "$runs/isa-probe"
for isa in portable avx2 avx512; do
  # The refusal exits with status 1: read the text, not the pipeline's status.
  refusal=$(cd "$runs/isa-probe" && CAVITY_ISA=$isa wine "$exe" </dev/null 2>&1 || true)
  if [[ "$refusal" == *"CAVITY_ISA must"* ]]; then
    echo "row code $isa: refused on this processor, its runs left out"
    continue
  fi
  variants+=("fast_${isa}_4_threads CAVITY_ISA=$isa CAVITY_THREADS=4")
done
for fixture in "$here"/tests/golden/cases/*/; do
  fixture=${fixture%/}
  name=$(basename "$fixture")
  on_console=""
  if [ -f "$fixture/mode" ] && grep -q '^pty' "$fixture/mode"; then on_console=yes; fi
  for v in "${variants[@]}"; do
    read -r vname venv <<<"$v"
    dir="$runs/golden-$name-$vname"
    mkdir -p "$dir"
    [ -f "$fixture/Input_Parameters.Input" ] && cp "$fixture/Input_Parameters.Input" "$dir/"
    what=()
    if [ -n "$on_console" ]; then
      # Standard error shares the console: the transcript holds both.
      # $venv unquoted: one or more VAR=value words.
      run_on_console "$dir" "$fixture/stdin" $venv
      cat "$fixture/stdout" "$fixture/stderr" >"$dir/expected"
      cmp -s "$dir/expected" "$dir/out" || what+=("console $(difference "$dir/expected" "$dir/out")")
    else
      run_exe "$dir" "$fixture/stdin" $venv
      cmp -s "$fixture/stdout" "$dir/out" || what+=("stdout $(difference "$fixture/stdout" "$dir/out")")
      cmp -s "$fixture/stderr" "$dir/err" || what+=("stderr $(difference "$fixture/stderr" "$dir/err")")
    fi
    [ "$(cat "$fixture/exit_status")" -eq "$(cat "$dir/status")" ] ||
      what+=("exit status $(cat "$dir/status")")
    if [ -f "$fixture/Result.dat.expected" ]; then
      cmp -s "$fixture/Result.dat.expected" "$dir/Result.dat" ||
        what+=("Result.dat $(difference "$fixture/Result.dat.expected" "$dir/Result.dat")")
    elif [ -e "$dir/Result.dat" ]; then
      what+=("a Result.dat was written")
    fi
    if [ ${#what[@]} -eq 0 ]; then pass; else fail "golden $name $vname" "${what[*]}"; fi
  done
done

# --- Error reports: input, file, allocation and floating-point kinds. ------
# check_run NAME DIR EXPECTED_ERR EXPECTED_STATUS [EXPECTED_OUT]
check_run() {
  local name=$1 dir=$2 err=$3 status=$4 out=${5-}
  local what=()
  [ "$(cat "$dir/err")" = "$err" ] || what+=("stderr [$(cat -A "$dir/err" | tr '\n' ' ')]")
  [ "$(cat "$dir/status")" = "$status" ] || what+=("exit status $(cat "$dir/status")")
  if [ -n "$out" ] && [ "$(cat "$dir/out")" != "$out" ]; then
    what+=("stdout [$(cat -A "$dir/out" | tr '\n' ' ')]")
  fi
  if [ ${#what[@]} -eq 0 ]; then pass; else fail "$name" "${what[*]}"; fi
}
report() { printf '\r\nrun-time error %s\r\n- %s\r\n' "$1" "$2"; }
# $(...) drops the trailing newline of every text: compare them all that way.
head_lines=$'* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\nm=\r'
parameters_100=$'Reynolds number\r\n100\r\n'
# The end of the parameter file says what the file must hold.
parameter_file_end="end of file encountered: the second line of the parameter file must hold the Reynolds number (the first is a title)"

# fault NAME STDIN PARAMETERS EXPECTED_ERR [EXPECTED_OUT]
fault() {
  local dir="$runs/fault-$1"
  mkdir -p "$dir"
  printf '%s' "$2" >"$dir/stdin"
  [ -n "$3" ] && printf '%s' "$3" >"$dir/Input_Parameters.Input"
  run_exe "$dir" "$dir/stdin"
  check_run "$1" "$dir" "$4" 1 "${5-}"
  if [ -n "$3" ] && [ "$(cat "$dir/Input_Parameters.Input")" != "${3%$'\n'}" ]; then
    fail "$1" "the parameter file was changed"
  fi
  [ -e "$dir/Result.dat" ] && fail "$1" "a Result.dat was written"
  return 0
}

fault reynolds_zero_divides_by_zero $'4\n4\n\n' $'Reynolds number\r\n0\r\n' \
  "$(report 'M6103: MATH' 'floating-point error: divide by zero')" "$head_lines"
fault reynolds_letters $'4\n4\n\n' $'Reynolds number\r\nabc\r\n' \
  "$(report 'F6103: READ(Input_Parameters.Input)' 'invalid real')"
fault parameter_file_one_record $'4\n4\n\n' $'Reynolds number\r\n' \
  "$(report 'F6501: READ(Input_Parameters.Input)' "$parameter_file_end")"
fault grid_size_not_an_integer $'12.5\n' "$parameters_100" \
  "$(report 'F6101: READ(CON)' 'invalid integer')" \
  $'* Please Enter Dimensions(n And m Respectively).*\r\nn=\r'
fault grid_size_too_large_integer $'2147483648\n' "$parameters_100" \
  "$(report 'F6100: READ(CON)' 'integer overflow')"
# The line "m=" is still pending when the pause meets the end of input; the
# process end writes its line end once more after the prompt.
fault end_of_input_at_pause $'4\n4\n' "$parameters_100" \
  "$(report 'F6501: READ(CON)' 'end of file encountered')" \
  "$head_lines"$'\nPause - Please enter a blank line (to continue) or a DOS command.\r\n\r'
fault grid_size_zero $'0\n5\n' "$parameters_100" \
  $'cavity: the grid needs n >= 1 and m >= 1 (n=0, m=5)\r' "$head_lines"
# More than a 32-bit process can address, on any machine.
fault grid_beyond_the_address_space $'12000\n12000\n' "$parameters_100" \
  "$(report 'F6772' 'insufficient memory for the solution fields')" "$head_lines"
fault grid_too_large_to_address $'2000000000\n2000000000\n' "$parameters_100" \
  "$(report 'F6772' 'insufficient memory for the solution fields')"

# A missing parameter file is created empty, and reading it meets its end.
dir="$runs/fault-missing-parameter-file"
mkdir -p "$dir"
printf '4\n4\n\n' >"$dir/stdin"
run_exe "$dir" "$dir/stdin"
check_run missing_parameter_file "$dir" \
  "$(report 'F6501: READ(Input_Parameters.Input)' "$parameter_file_end")" 1 "$head_lines"
if [ -f "$dir/Input_Parameters.Input" ] && [ ! -s "$dir/Input_Parameters.Input" ]; then pass; else
  fail missing_parameter_file "Input_Parameters.Input was not created empty"
fi

# Folders where the files should be cannot be opened.
dir="$runs/fault-parameter-file-folder"
mkdir -p "$dir/Input_Parameters.Input"
printf '4\n4\n\n' >"$dir/stdin"
run_exe "$dir" "$dir/stdin"
check_run parameter_file_is_a_folder "$dir" \
  "$(report 'F6414: OPEN(Input_Parameters.Input)' 'access denied')" 1 "$head_lines"

dir="$runs/fault-result-file-folder"
mkdir -p "$dir/Result.dat"
printf '%s' "$parameters_100" >"$dir/Input_Parameters.Input"
printf '2\n1\n\n' >"$dir/stdin"
run_exe "$dir" "$dir/stdin"
check_run result_file_is_a_folder "$dir" "$(report 'F6414: OPEN(Result.dat)' 'access denied')" 1
grep -q 'Solution Has Finished!' "$dir/out" && fail result_file_is_a_folder "the run went on"

# A longer old Result.dat is cut at the first write: nothing of it remains.
fixture="$here/tests/golden/cases/grid-2x1-re10"
dir="$runs/result-file-rewritten"
mkdir -p "$dir"
cp "$fixture/Input_Parameters.Input" "$dir/"
head -c 20000 /dev/zero | tr '\0' 'x' >"$dir/Result.dat"
run_exe "$dir" "$fixture/stdin"
if cmp -s "$fixture/Result.dat.expected" "$dir/Result.dat"; then pass; else
  fail result_file_rewritten "$(difference "$fixture/Result.dat.expected" "$dir/Result.dat")"
fi

# Snapshots replace Result.dat whole: a new file takes its name (a new inode
# under wine), a killed run's side file is swept away, and none is left.
inode() { stat -c %i "$1"; }
dir="$runs/result-file-replaced"
mkdir -p "$dir"
cp "$fixture/Input_Parameters.Input" "$dir/"
printf 'old snapshot\r\n' >"$dir/Result.dat"
printf 'left by a killed run' >"$dir/Result.dat.partial.1.0000000000000000"
before=$(inode "$dir/Result.dat")
run_exe "$dir" "$fixture/stdin"
what=()
[ "$(cat "$dir/status")" = 0 ] || what+=("status $(cat "$dir/status")")
cmp -s "$fixture/Result.dat.expected" "$dir/Result.dat" ||
  what+=("$(difference "$fixture/Result.dat.expected" "$dir/Result.dat")")
[ "$(inode "$dir/Result.dat")" != "$before" ] || what+=("written in place, not replaced")
sides=$(find "$dir" -name 'Result.dat.partial*' | wc -l)
[ "$sides" -eq 0 ] || what+=("$sides side files left")
if [ ${#what[@]} -eq 0 ]; then pass; else fail result_file_replaced "${what[*]}"; fi

# Another program holds Result.dat open without sharing its renaming: the
# replacement is refused, and the snapshot is written in place instead.
dir="$runs/result-file-held"
mkdir -p "$dir"
cp "$fixture/Input_Parameters.Input" "$dir/"
printf 'old snapshot\r\n' >"$dir/Result.dat"
before=$(inode "$dir/Result.dat")
(cd "$dir" && wine "$holder" Result.dat 20000 held >/dev/null 2>&1) &
holding=$!
for _ in $(seq 200); do [ -f "$dir/held" ] && break; sleep 0.1; done
what=()
if [ -f "$dir/held" ]; then
  run_exe "$dir" "$fixture/stdin"
  [ "$(cat "$dir/status")" = 0 ] || what+=("status $(cat "$dir/status"): $(cat "$dir/err")")
  cmp -s "$fixture/Result.dat.expected" "$dir/Result.dat" ||
    what+=("$(difference "$fixture/Result.dat.expected" "$dir/Result.dat")")
  [ "$(inode "$dir/Result.dat")" = "$before" ] || what+=("replaced although held")
  sides=$(find "$dir" -name 'Result.dat.partial*' | wc -l)
  [ "$sides" -eq 0 ] || what+=("$sides side files left")
else
  what+=("the holder never held the file")
fi
kill "$holding" 2>/dev/null || true
wait "$holding" 2>/dev/null || true
if [ ${#what[@]} -eq 0 ]; then pass; else fail result_file_held_open "${what[*]}"; fi

# --- The pause hands the reply to the command interpreter. -----------------
# The 2 x 1 run of the golden case, with a reply: its transcript is the
# fixture's with the command's output after the prompt line.
prompt=$'Pause - Please enter a blank line (to continue) or a DOS command.\r\n'
expected_with() {
  local text
  text=$(cat "$fixture/stdout"; printf x)
  text=${text%x}
  printf '%s' "${text/"$prompt"/"$prompt$1"}"
}
# pause_case NAME REPLY EXPECTED_COMMAND_OUTPUT [COMSPEC]
pause_case() {
  local dir="$runs/pause-$1" status=0
  mkdir -p "$dir"
  cp "$fixture/Input_Parameters.Input" "$dir/"
  printf '2\n1\n%s\n' "$2" >"$dir/stdin"
  if [ $# -ge 4 ]; then
    # COMSPEC of a wine process comes from its registry; a parent cmd.exe sets it.
    (cd "$dir" && wine cmd.exe /c "set COMSPEC=$4&& $(winepath -w "$exe")" \
      <"$dir/stdin" >out 2>err) || status=$?
    echo "$status" >"$dir/status"
  else
    run_exe "$dir" "$dir/stdin"
  fi
  expected_with "$3" >"$dir/expected"
  local what=()
  cmp -s "$dir/expected" "$dir/out" || what+=("stdout $(difference "$dir/expected" "$dir/out"): $(sed -n 5p "$dir/out" | cat -A)")
  [ -s "$dir/err" ] && what+=("stderr [$(cat -A "$dir/err" | tr '\n' ' ')]")
  [ "$(cat "$dir/status")" = 0 ] || what+=("exit status $(cat "$dir/status")")
  cmp -s "$fixture/Result.dat.expected" "$dir/Result.dat" || what+=("Result.dat differs")
  if [ ${#what[@]} -eq 0 ]; then pass; else fail "pause $1" "${what[*]}"; fi
}

pause_case echo_runs_in_cmd 'echo hello' $'hello\r\n'
pause_case trailing_blanks_trimmed $'echo hello \t ' $'hello\r\n'
pause_case failing_command_is_ignored 'exit 7' ''
pause_case single_character_runs_nothing 'y' ''
pause_case blanks_only_run_nothing $'   \t' ''
probe_win=$(winepath -w "$probe")
pause_case comspec_is_used_with_slash_c '  dir x' "probe started: [\"$probe_win\" /c   dir x]"$'\r\n' "$probe_win"
pause_case missing_comspec_falls_back_to_cmd 'echo fallback' $'fallback\r\n' 'C:\no\such\shell.exe'

# --- Typed input on the console. ---------------------------------------------
# console_case NAME TYPED PARAMETERS EXPECTED_TRANSCRIPT STATUS
console_case() {
  local dir="$runs/console-$1"
  mkdir -p "$dir"
  printf '%s' "$2" >"$dir/stdin"
  printf '%s' "$3" >"$dir/Input_Parameters.Input"
  run_on_console "$dir" "$dir/stdin"
  printf '%s' "$4" >"$dir/expected"
  local what=()
  cmp -s "$dir/expected" "$dir/out" ||
    what+=("console $(difference "$dir/expected" "$dir/out") [$(tail -c 120 "$dir/out" | cat -A | tr '\n' ' ')]")
  [ "$(cat "$dir/status")" = "$5" ] || what+=("exit status $(cat "$dir/status")")
  if [ ${#what[@]} -eq 0 ]; then pass; else fail "console $1" "${what[*]}"; fi
}
typed_head=$'* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\n'
blanks() { printf "%$1s" ""; }
# A typed line holds 130 characters before its CR LF; one more does not fit.
console_case line_of_130_characters "$(blanks 126)12.5"$'\n' "$parameters_100" \
  "$typed_head$(report 'F6101: READ(CON)' 'invalid integer')"$'\n' 1
console_case line_of_131_characters "$(blanks 127)12.5"$'\n' "$parameters_100" \
  "$typed_head$(report 'F6407: READ(CON)' 'console input line too long')"$'\n' 1
pty_fixture="$here/tests/golden/cases/pty-grid-8x6-re20"
if [ -d "$pty_fixture" ]; then
  pty_out=$(cat "$pty_fixture/stdout"; printf x)
  pty_out=${pty_out%x}
  pty_parameters=$(cat "$pty_fixture/Input_Parameters.Input"; printf x)
  pty_parameters=${pty_parameters%x}
  # A typed reply comes with its line end, which is not part of the command.
  console_case typed_single_character_runs_nothing $'8\n6\ny\n' "$pty_parameters" "$pty_out" 0
  console_case typed_command_runs_in_cmd $'8\n6\necho typed\n' "$pty_parameters" \
    "${pty_out/"$prompt"/"${prompt}typed"$'\r\n'}" 0
fi

# --- Checkpoints: the program resumes one it wrote. --------------------------
# The overflow case traps between its first and second report, keeping the
# checkpoint of the first; resumed from it (on another kernel) the run meets
# the same trap with the same transcript and writes no snapshot of its own.
fixture="$here/tests/golden/cases/grid-32x32-re-100-overflow"
dir="$runs/checkpoint-trap"
mkdir -p "$dir"
cp "$fixture/Input_Parameters.Input" "$dir/"
run_exe "$dir" "$fixture/stdin" CAVITY_CHECKPOINT=state.ckpt CAVITY_CHECKPOINT_EVERY=0
what=()
cmp -s "$fixture/stdout" "$dir/out" || what+=("stdout $(difference "$fixture/stdout" "$dir/out")")
cmp -s "$fixture/stderr" "$dir/err" || what+=("stderr $(difference "$fixture/stderr" "$dir/err")")
[ -f "$dir/state.ckpt" ] || what+=("no checkpoint kept")
cp "$dir/state.ckpt" "$dir/kept.ckpt" 2>/dev/null || true
rm -f "$dir/Result.dat"
run_exe "$dir" "$fixture/stdin" CAVITY_CHECKPOINT=state.ckpt CAVITY_KERNEL=reference
cmp -s "$fixture/stdout" "$dir/out" || what+=("resumed stdout $(difference "$fixture/stdout" "$dir/out")")
cmp -s "$fixture/stderr" "$dir/err" || what+=("resumed stderr $(difference "$fixture/stderr" "$dir/err")")
[ "$(cat "$dir/status")" -eq 1 ] || what+=("resumed exit status $(cat "$dir/status")")
[ ! -e "$dir/Result.dat" ] || what+=("the resumed run started afresh")
cmp -s "$dir/kept.ckpt" "$dir/state.ckpt" || what+=("the checkpoint changed")
if [ ${#what[@]} -eq 0 ]; then pass; else fail "checkpoint resumed" "${what[*]}"; fi
# A damaged checkpoint is refused with its line and left as it is.
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[30000] ^= 16; open(sys.argv[1], "wb").write(b)' \
  "$dir/state.ckpt"
cp "$dir/state.ckpt" "$dir/damaged.ckpt"
run_exe "$dir" "$fixture/stdin" CAVITY_CHECKPOINT=state.ckpt
what=()
[ "$(cat "$dir/err")" = $'cavity: checkpoint state.ckpt is damaged: its contents fail their checksum\r' ] ||
  what+=("stderr $(cat "$dir/err")")
[ "$(cat "$dir/status")" -eq 1 ] || what+=("exit status $(cat "$dir/status")")
cmp -s "$dir/damaged.ckpt" "$dir/state.ckpt" || what+=("the checkpoint changed")
if [ ${#what[@]} -eq 0 ]; then pass; else fail "checkpoint refused" "${what[*]}"; fi

# --- Ctrl-C: the run ends at a whole step and keeps its checkpoint. ---------
# Wine hands the process's SIGINT to its console handlers as a Ctrl-C: the
# run finishes its step, writes that step's checkpoint and ends; resumed, it
# gives the result file of the run that was never stopped.
dir="$runs/ctrl-c"
whole="$runs/ctrl-c-whole"
mkdir -p "$dir" "$whole"
printf 'Reynolds number\r\n100\r\n' | tee "$dir/Input_Parameters.Input" >"$whole/Input_Parameters.Input"
printf '64\n64\n\n' >"$dir/stdin"
run_exe "$whole" "$dir/stdin"
(cd "$dir" && exec env -u COMSPEC CAVITY_CHECKPOINT=state.ckpt wine "$exe" <stdin >out 2>err) &
runner=$!
for _ in $(seq 1200); do
  [ "$(grep -c 'Step==' "$dir/out" 2>/dev/null)" -ge 20 ] && break
  sleep 0.1
done
what=()
program=$(pgrep -f "^${exe}\$" | head -n 1 || true)
if [ -n "$program" ]; then kill -INT "$program"; else what+=("the run was not found running"); fi
wait "$runner" || true
grep -q "Solution Has Finished" "$dir/out" && what+=("the run went on to its end")
header=$(python3 "$here/tools/checkpoint_header.py" "$dir/state.ckpt" 2>&1 || true)
step=$(sed -n 's/^resuming from step \([0-9]*\) .*/\1/p' <<<"$header")
reports=$(grep -c 'Step==' "$dir/out" || true)
if [ -z "$step" ]; then
  what+=("no checkpoint kept: $header")
elif [ "$step" -lt $((reports * 50)) ]; then
  what+=("the checkpoint is of step $step, before the last report's ($((reports * 50)))")
fi
rm -f "$dir/Result.dat"
run_exe "$dir" "$dir/stdin" CAVITY_CHECKPOINT=state.ckpt
[ "$(cat "$dir/status")" -eq 0 ] || what+=("resumed exit status $(cat "$dir/status")")
cmp -s "$whole/Result.dat" "$dir/Result.dat" ||
  what+=("resumed Result.dat $(difference "$whole/Result.dat" "$dir/Result.dat")")
if [ ${#what[@]} -eq 0 ]; then pass; else fail "ctrl-c checkpoint" "${what[*]}"; fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
