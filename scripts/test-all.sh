#!/usr/bin/env bash
# Builds every deliverable and runs every test: the unit, interface and
# end-to-end tests of the release build, then every test not labelled no_asan
# again under AddressSanitizer and UndefinedBehaviorSanitizer.  Installs missing Debian build packages when run
# as root; otherwise names them and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)

need=()
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
if command -v g++ >/dev/null 2>&1; then
  probe=$(mktemp -d)
  printf 'int main(){return 0;}\n' > "$probe/p.cpp"
  g++ -m32 -static "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1 || need+=(g++-multilib)
  rm -rf "$probe"
else
  need+=(g++-multilib)
fi
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "installing: ${need[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  else
    echo "missing Debian packages: ${need[*]}" >&2
    echo "install them with: sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAMSEL_BUILD_TESTS=ON -DTAMSEL_BUILD_BENCH=ON -DTAMSEL_BUILD_32=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAMSEL_SANITIZE=ON -DTAMSEL_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure -LE no_asan
