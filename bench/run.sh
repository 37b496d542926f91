#!/usr/bin/env bash
# Builds the benchmarks in a Release build of their own and runs them.
# Usage: bench/run.sh [build directory]   (default: build-bench next to this directory)
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$source_dir/build-bench}"

"$source_dir/scripts/install-deps.sh" libbenchmark-dev

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DPOSTRIX_BENCHMARKS=ON -DPOSTRIX_TESTS=OFF &&
       cmake --build "$build_dir" -j2; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi

echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -n 1)"
echo
"$build_dir/bench/mime_bench" --benchmark_counters_tabular=true
echo
"$build_dir/bench/smtp_bench" --benchmark_counters_tabular=true
echo
"$build_dir/bench/send_attachment" 64
