#!/usr/bin/env bash
# Builds the program and runs the example jobs of examples/ in example-run/:
# a fit of the shipped tree and pattern files, and a simulation followed by a
# fit on a random tree.  Each job's outputs are listed when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in g++ cmake; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ]; then
      apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq g++ cmake >/dev/null
    else
      echo "missing: $tool (sudo apt-get install g++ cmake)" >&2; exit 1
    fi
  fi
done
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DTAMSEL_BUILD_TESTS=OFF \
      -DTAMSEL_BUILD_BENCH=OFF -DTAMSEL_BUILD_32=OFF >/dev/null
cmake --build build-example --target tamsel -j"$(nproc 2>/dev/null || echo 4)"
rm -rf example-run
mkdir example-run
cp -r examples/. example-run/
cd example-run
for job in fit-shipped-data.txt simulate-and-fit.txt; do
  echo "=== tamsel $job"
  ../build-example/bin/tamsel "$job"
  echo "--- outputs of ${job%.txt}:"
  ls -1 "${job%.txt}"* done.txt
done
echo "=== report of the fit of the shipped data:"
cat fit-shipped-data.output.txt
