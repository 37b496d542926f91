#!/usr/bin/env bash
# The main job, end to end on this machine: builds postrix, starts a throwaway SMTP server on loopback,
# sends the example message to it with the dialogue shown, and shows what the server received.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n==> %s\n' "$*"; }

step "Installing the Debian packages the build needs, if any are missing (scripts/install-deps.sh)"
scripts/install-deps.sh
step "Configuring a Release build in build/release"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPOSTRIX_TESTS=OFF
step "Building build/release/postrix"
cmake --build build/release -j"$(nproc)" --target postrix

work=$(mktemp -d)
trap 'kill "${sink:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

step "Starting a throwaway SMTP server on 127.0.0.1 (scripts/demo_sink.py)"
/usr/bin/python3 -u scripts/demo_sink.py >"$work/received" 2>"$work/sink.log" &
sink=$!
for _ in $(seq 50); do [[ -s "$work/received" ]] && break; sleep 0.1; done
port=$(head -n 1 "$work/received")
[[ -n "$port" ]] || { echo "the demo SMTP server did not start:" >&2; cat "$work/sink.log" >&2; exit 1; }
echo "listening on port $port"

step "Settings: examples/postrix.ini, pointed at that server, in $work/postrix.ini"
sed -e "s/^server=.*/server=127.0.0.1/" -e "s/^;\s*port=.*/port=$port/" examples/postrix.ini >"$work/postrix.ini"
grep -E '^(server|port|from|subject)=' "$work/postrix.ini"

step "Sending (the lines starting \"> \", \"< \" and \"* \" are the SMTP dialogue, from --verbose)"
command=(build/release/postrix --verbose "$work/postrix.ini" alice@example.org greeting)
printf '$'
printf ' %q' "${command[@]}"
printf '\n'
status=0
"${command[@]}" || status=$?
echo "(exit status $status)"
wait "$sink" || true

step "What the server received"
tail -n +2 "$work/received"
exit "$status"
