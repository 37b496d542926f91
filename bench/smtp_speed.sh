#!/usr/bin/env bash
# How long one delivery takes: postrix sending one message to a local SMTP sink (Postfix's smtp-sink on
# loopback), timed with hyperfine beside curl (smtp://) and msmtp sending the very same message bytes to the
# same sink in the same run. Prints the median of each; the full hyperfine report is in $OUT (default
# build/bench/smtp_speed.json).
#
#   bench/smtp_speed.sh            # RUNS=300 WARMUP=30 by default
#
# Installs what it needs (hyperfine, curl, msmtp, postfix for smtp-sink; postfix preseeded so that no mail
# system is configured or started). Traffic stays on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-300}
warmup=${WARMUP:-30}
out=${OUT:-build/bench/smtp_speed.json}

if ! dpkg-query -W -f='${Status}' postfix 2>/dev/null | grep -q "install ok installed"; then
  # Asked before apt-get would: install the package only, configure no mail system, start nothing.
  preseed="postfix postfix/main_mailer_type select No configuration"
  if [[ $(id -u) -eq 0 ]]; then echo "$preseed" | debconf-set-selections; else echo "$preseed" | sudo debconf-set-selections; fi
fi
scripts/install-deps.sh hyperfine curl msmtp postfix

build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPOSTRIX_TESTS=OFF -DPOSTRIX_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target postrix >/dev/null
postrix=$PWD/$build/postrix

work=$(mktemp -d)
sink=""
trap 'if [[ -n "$sink" ]]; then kill "$sink" 2>/dev/null || true; wait "$sink" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sink_user=()
[[ $(id -u) -eq 0 ]] && sink_user=(-u nobody)  # smtp-sink refuses to run as root without a user to become
/usr/sbin/smtp-sink "${sink_user[@]}" 127.0.0.1:"$port" 256 >"$work/sink.log" 2>&1 &
sink=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

sender=reports@example.com
recipient=bob@example.org
cat >"$work/bench.ini" <<INI
[options]
server=127.0.0.1
port=$port
from=$sender
subject=Nightly report
greeting=Hello from postrix. The nightly job finished without errors; the full report is on the usual share.
INI

# The message exactly as postrix sends it, captured once by a real server, so that curl and msmtp send the
# same bytes.
capture=$(/usr/bin/python3 tests/e2e/smtpserver.py -- sh -c \
  'sed "s/^port=.*/port=$POSTRIX_SMTP_PORT/" "$1" >"$1.capture" && exec "$2" "$1.capture" "$3" greeting' \
  sh "$work/bench.ini" "$postrix" "$recipient")
/usr/bin/python3 - "$capture" "$work/message.eml" <<'PY'
import base64, json, sys
result = json.loads(sys.argv[1])
assert result["returncode"] == 0, result
open(sys.argv[2], "wb").write(base64.b64decode(result["messages"][0]["data_b64"]))
PY

echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)"
echo "Message: $(wc -c <"$work/message.eml") bytes; sink: smtp-sink on 127.0.0.1:$port; $runs runs each"
mkdir -p "$(dirname "$out")"
# The shell runs every command (msmtp reads the message from standard input); hyperfine subtracts its
# start-up time. Its warning that this is imprecise below 5 ms goes to the log with the rest.
if ! hyperfine --style basic --warmup "$warmup" --runs "$runs" --export-json "$out" \
  -n postrix "$postrix $work/bench.ini $recipient greeting" \
  -n curl "curl -sS --mail-from $sender --mail-rcpt $recipient --upload-file $work/message.eml smtp://127.0.0.1:$port" \
  -n msmtp "msmtp --file=/dev/null --host=127.0.0.1 --port=$port --auth=off --tls=off --from=$sender $recipient <$work/message.eml" \
  >"$work/hyperfine.log" 2>&1; then
  cat "$work/hyperfine.log" >&2
  exit 1
fi

/usr/bin/python3 - "$out" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print("%-8s %10s %10s %10s" % ("", "median", "mean", "stddev"))
for r in sorted(results, key=lambda r: r["median"]):
    print("%-8s %8.2f ms %8.2f ms %8.2f ms" % (r["command"], r["median"] * 1e3, r["mean"] * 1e3, r["stddev"] * 1e3))
PY
