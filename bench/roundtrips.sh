#!/usr/bin/env bash
# Round trips and wall time of one STARTTLS send to 1 and to 50 recipients: postrix (the library, through
# bench/send_starttls) beside curl and msmtp, against aiosmtpd offering STARTTLS and PIPELINING behind a
# proxy that delays every byte by DELAY_MS (default 2) each way. Everything runs in a network namespace of
# its own, on loopback; the certificates are made for the run. Prints one table; the numbers are in $OUT
# (default build/bench/roundtrips.json).
#
#   bench/roundtrips.sh            # RUNS=30 WARMUP=3 DELAY_MS=2 by default
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh hyperfine curl msmtp libbenchmark-dev

build=build/bench-roundtrips
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPOSTRIX_TESTS=OFF -DPOSTRIX_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target send_starttls >/dev/null
out=${OUT:-build/bench/roundtrips.json}
mkdir -p "$(dirname "$out")"

echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)"
# Port 25 and every other port only inside a network namespace of this run: nothing leaves the machine.
for unshare in "unshare -rn" "unshare -n"; do
  if $unshare true 2>/dev/null; then
    exec $unshare sh -c 'ip link set lo up && exec "$@"' sh \
      /usr/bin/python3 bench/roundtrips.py "$PWD/$build/bench/send_starttls" "$out"
  fi
done
echo "roundtrips.sh: no private network namespace allowed here (unshare -n failed)" >&2
exit 1
