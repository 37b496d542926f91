#!/usr/bin/env bash
# The main job, end to end on this machine: builds postrix, starts a throwaway SMTP server on loopback,
# sends the example message to it and shows what the server received.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPOSTRIX_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target postrix >/dev/null

work=$(mktemp -d)
trap 'kill "${sink:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

/usr/bin/python3 -u scripts/demo_sink.py >"$work/received" 2>"$work/sink.log" &
sink=$!
for _ in $(seq 50); do [[ -s "$work/received" ]] && break; sleep 0.1; done
port=$(head -n 1 "$work/received")
[[ -n "$port" ]] || { echo "the demo SMTP server did not start:" >&2; cat "$work/sink.log" >&2; exit 1; }

# The example settings, pointed at the throwaway server.
sed -e "s/^server=.*/server=127.0.0.1/" -e "s/^;\s*port=.*/port=$port/" examples/postrix.ini >"$work/postrix.ini"

echo "\$ postrix examples/postrix.ini alice@example.org greeting    (server 127.0.0.1, port $port)"
status=0
build/release/postrix "$work/postrix.ini" alice@example.org greeting || status=$?
echo "(exit status $status)"
wait "$sink" || true
echo
echo "What the server received:"
tail -n +2 "$work/received"
exit "$status"
