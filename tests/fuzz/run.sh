#!/usr/bin/env bash
# Builds the libFuzzer targets of the file readers and runs each for a number
# of seconds (default 60), the three in parallel.
#
#   tests/fuzz/run.sh [seconds] [target ...]
#
# Targets: control (the control-file reader, with a short fit of small inputs),
# phyl (the tree file reader), patterns (the pattern and counts file reader).
# Each grows its corpus in tests/fuzz/corpus/<target>/ (seeded from small
# valid inputs; the seeds are made when the directory is empty); crashes,
# hangs and memory reports are written to $BUILD/artifacts/<target>/ and the
# log of a run to $BUILD/<target>.log.  Environment: BUILD (default
# build-fuzz/libfuzzer), CXX (default clang++-14 or clang++), JOBS (compile
# jobs), FUZZ_FLAGS (extra libFuzzer options, e.g. -fork=4).
# Replaying a corpus once without fuzzing: $BUILD/fuzz_<target> -runs=0 <dir>
# (an absolute <dir> for control, which works in its own temporary directory).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
SECONDS_EACH="${1:-60}"
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(control phyl patterns)
BUILD="${BUILD:-$ROOT/build-fuzz/libfuzzer}"
if [ -z "${CXX:-}" ]; then
  if command -v clang++-14 >/dev/null 2>&1; then CXX=clang++-14; else CXX=clang++; fi
fi
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 4)}"
mkdir -p "$BUILD/obj"

# Same floating-point flags as the programs; sanitizers and coverage on.
COMMON=(-std=c++17 -O1 -g -ffp-contract=off -fno-fast-math -fno-omit-frame-pointer
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -I"$ROOT")
LIBFLAGS=("${COMMON[@]}" -fsanitize=fuzzer-no-link)
TARGETFLAGS=("${COMMON[@]}" -fsanitize=fuzzer -DTAMSEL_SOURCE_DIR="\"$ROOT\"")

# Library sources: every subsystem and the driver without its entry point.
SOURCES=()
for dir in stats data tree model em app; do
  for src in "$ROOT/$dir"/*.cpp; do
    [ "$(basename "$src")" = main.cpp ] && [ "$dir" = app ] && continue
    SOURCES+=("$src")
  done
done
OBJECTS=()
for src in "${SOURCES[@]}"; do
  rel="${src#$ROOT/}"
  OBJECTS+=("$BUILD/obj/${rel//\//_}.o")
done
echo "compiling ${#SOURCES[@]} sources with $CXX"
for i in "${!SOURCES[@]}"; do
  src="${SOURCES[$i]}" obj="${OBJECTS[$i]}"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find "$ROOT"/{stats,data,tree,model,em,app} -name '*.h' -newer "$obj" -print -quit)" ]; then
    echo "$CXX ${LIBFLAGS[*]@Q} -c ${src@Q} -o ${obj@Q}"
  fi
done | xargs -r -P "$JOBS" -I{} sh -c '{}'

for t in "${TARGETS[@]}"; do
  "$CXX" "${TARGETFLAGS[@]}" "$ROOT/tests/fuzz/fuzz_$t.cpp" "${OBJECTS[@]}" \
         -Wl,--wrap=exit -o "$BUILD/fuzz_$t"
done
echo "built: ${TARGETS[*]/#/$BUILD/fuzz_}"

# Seeds: the example files and small hand-made inputs.
seed() {  # seed <target> <name> <file...>: concatenation of the files
  local dir="$ROOT/tests/fuzz/corpus/$1" name="$2"; shift 2
  cat "$@" >"$dir/$name"
}
for t in "${TARGETS[@]}"; do
  dir="$ROOT/tests/fuzz/corpus/$t"
  mkdir -p "$dir"
  [ -n "$(ls -A "$dir")" ] && continue
  case "$t" in
    control)
      cp "$ROOT/examples/fit-shipped-data.txt" "$ROOT/examples/simulate-and-fit.txt" "$dir/"
      # The shipped-data job on the 3-leaf fixtures of the target.
      sed -e 's/species.phyl/t.phyl/' -e 's/genes.wp.txt genes.ngp.txt/t.wp.txt t.ngp.txt/' \
          "$ROOT/examples/fit-shipped-data.txt" >"$dir/fit-small.txt"
      ;;
    phyl)
      cp "$ROOT/examples/species.phyl" "$dir/"
      printf "5 Nodes (ID name age):\n1: 'Node #1' 1000.00\n2: 'Node #2' 400.00\n3: 'Homo sapiens' 0.00\n4: '' 0.00\n5: 'Node #5' 0.00\n\nEdges (ID from to):\n1: 1 2\n2: 2 3\n3: 2 4\n4: 1 5\n" >"$dir/three-leaves.phyl"
      ;;
    patterns)
      { printf '\010\000'; cat "$ROOT/examples/genes.wp.txt"; printf '\000'; cat "$ROOT/examples/genes.ngp.txt"; } >"$dir/examples"
      { printf '\003\001'; printf '1 0 1\n2 2 1\n0,0,1'; printf '\000'; printf 'geneA 4 2 0\n\ngeneB 1,1\t1\n'; } >"$dir/three-leaves-ukf"
      ;;
  esac
done

# Runs, in parallel.
pids=()
for t in "${TARGETS[@]}"; do
  mkdir -p "$BUILD/artifacts/$t"
  # shellcheck disable=SC2086
  "$BUILD/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$t/" \
      ${FUZZ_FLAGS:-} "$ROOT/tests/fuzz/corpus/$t" >"$BUILD/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then status=1; fi
  t="${TARGETS[$i]}"
  echo "== $t: $(grep -E '^#[0-9]+' "$BUILD/$t.log" | tail -1)"
  ls "$BUILD/artifacts/$t" | sed 's/^/   artifact: /'
done
exit $status
