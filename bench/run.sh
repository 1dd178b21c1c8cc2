#!/usr/bin/env bash
# Benchmarks of the release build.  Prints, for a fixed set of generated
# workloads and for the archaeal data set, wall time, peak memory and
# throughput: the expectation step, the shape step and the simulation through
# Google Benchmark, then whole runs of the program (simulation + fit).
#
#   bash bench/run.sh            all workloads (about 20 minutes on one core)
#   bash bench/run.sh quick      the micro-benchmarks and the scaling series only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}
build=$root/build-bench
data=${TAMSEL_BENCH_DATA:-$root/../shared/data/archaea-profiles}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAMSEL_BUILD_TESTS=OFF \
      -DTAMSEL_BUILD_BENCH=ON -DTAMSEL_BUILD_32=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tamsel-unseeded estep_bench shape_bench simulate_bench >/dev/null
prog=$build/bin/tamsel-unseeded
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command in $work and prints its wall time and peak resident memory.
measure() {
  local label=$1; shift
  python3 - "$label" "$work" "$@" <<'PY'
import resource, subprocess, sys, time
label, cwd, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
t = time.time()
r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
wall = time.time() - t
rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
status = "ok" if r.returncode == 0 else "status %d: %s" % (r.returncode, r.stderr.decode()[:200])
print("%-44s %9.2f s %9.1f MB  %s" % (label, wall, rss, status), flush=True)
PY
}

# Control file of the unseeded programs (51 lines): a random ultrametric tree
# of $2 leaves, $3 simulated genes of 1..2*$4 sites each, $5 x $6 loss x gain
# categories, every parameter estimated (both shapes), at most $7 iterations;
# likelihood tolerance $8 (-1: run all iterations).
control() {
  local file=$1 leaves=$2 genes=$3 sites=$4 nl=$5 ng=$6 iters=$7 ltol=$8
  cat > "$file" <<CTL
benchmark workload
time units: M
tree: rand phyl
number of leaves: $leaves
total time span: 1000
----
alignment data
source: sim
number of genes: $genes
number of sites: rand $sites
fraction of unknowns: 0.02
track numbers of present characters: off
filter unknowns: ukf 0.5
p0: 0.5
theta: 1.0
phi: 0.1
eta: 1.5
xi: 0.3
nu: 0.5
l-lambda: 1.0
g-lambda: 1.0
----
model parameters
p0: est
theta: est
phi: est
eta: est
xi: est
nu: est
minimal lambda value: 0.05
l-lambda: est
g-lambda: est
----
control parameters
# categories (loss distribution): $nl
# categories (gain distribution): $ng
likelihood tolerance: $ltol
parameter tolerance: 1e-3
internal tolerance: 1e-8
maximum # iterations: $iters
ancestral reconstruction: off
----
initialization parameters
p0: observed 0
theta: rand 1.0
phi: dollo
eta: rand 1.5
xi: dollo
nu: observed 0
l-lambda: rand 1.0
g-lambda: rand 1.0
CTL
}

# Control file that fits the archaeal tree and profiles with $2 x $3
# categories for at most $4 iterations.
control_data() {
  local file=$1 nl=$2 ng=$3 iters=$4
  control "$file" 2 1 1 "$nl" "$ng" "$iters" 1e-6
  sed -i -e "3s|.*|tree: $data/tree.phyl phyl|" \
         -e "8s|.*|source: pat $data/data.wp.txt $data/data.ngp.txt|" \
         -e "13s|.*|filter unknowns: non|" "$file"
}

echo "== micro-benchmarks (one core)"
"$build/bench/estep_bench" --benchmark_counters_tabular=true 2>/dev/null
"$build/bench/shape_bench" 2>/dev/null || echo "(shape benchmark needs $data)"
"$build/bench/simulate_bench" --benchmark_counters_tabular=true 2>/dev/null

echo
echo "== scaling: 50 leaves, 10 sites per gene on average, 4 x 5 categories, 3 iterations"
echo "   (time should double with the genes)"
for genes in 250 500 1000 2000; do
  control "$work/s$genes.txt" 50 "$genes" 10 4 5 3 -1
  measure "genes=$genes" "$prog" "s$genes.txt"
done
echo
echo "== scaling in leaves: 500 genes, 10 sites, 4 x 5 categories, 3 iterations"
for leaves in 20 50 100; do
  control "$work/l$leaves.txt" "$leaves" 500 10 4 5 3 -1
  measure "leaves=$leaves" "$prog" "l$leaves.txt"
done
[ "$mode" = quick ] && exit 0

echo
echo "== fits with every parameter estimated, 4 x 5 categories, at most 10 iterations"
echo "   (a fit to convergence takes its number of iterations times the time of one)"
control "$work/f1000.txt" 50 1000 20 4 5 10 1e-6
measure "1000 genes x 20 sites, 50 leaves" "$prog" f1000.txt
grep -h "total number of iterations" "$work/f1000.output.txt" || true
control "$work/f5000.txt" 20 5000 10 4 5 3 -1
measure "5000 genes x 10 sites, 20 leaves, 3 its" "$prog" f5000.txt

echo
echo "== archaeal profiles: 269 leaves, 21 genes, 2,532 gene entries, 5 iterations"
if [ -f "$data/tree.phyl" ]; then
  control_data "$work/a22.txt" 2 2 5
  measure "archaea 2 x 2 categories" "$prog" a22.txt
  control_data "$work/a45.txt" 4 5 5
  measure "archaea 4 x 5 categories" "$prog" a45.txt
else
  echo "(not found: $data)"
fi
