#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# warnings as errors, and runs every test (unit tests and end-to-end tests against a real SMTP server).
# Then the concurrency tests again under ThreadSanitizer, and every fuzz harness over its seed corpus and
# for POSTRIX_FUZZ_SECONDS (default 20) more, built with clang in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs="$(nproc)"

build=build/test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DPOSTRIX_SANITIZE=ON -DPOSTRIX_WERROR=ON -DPOSTRIX_TEST_SEAMS=ON >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

tsan=build/tsan
cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=Debug -DPOSTRIX_TSAN=ON -DPOSTRIX_WERROR=ON >/dev/null
cmake --build "$tsan" -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir "$tsan" --output-on-failure -j"$jobs"

fuzz=build/fuzz
cmake -S . -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DPOSTRIX_FUZZ=ON \
  -DPOSTRIX_TESTS=OFF -DPOSTRIX_FUZZ_SECONDS="${POSTRIX_FUZZ_SECONDS:-20}" >/dev/null
cmake --build "$fuzz" -j"$jobs"
ctest --test-dir "$fuzz" --output-on-failure -j"$jobs"
