#!/usr/bin/env bash
# How long one delivery takes: postrix sending one message to a local SMTP sink (Postfix's smtp-sink on
# loopback), timed with hyperfine beside curl (smtp://) and msmtp sending the very same message bytes to the
# same sink in the same run. Prints the median of each; the full hyperfine report is in $OUT (default
# build/bench/smtp_speed.json).
#
# Then the same over TLS: a private Postfix smtpd (tests/e2e/postfixserver.py, every message discarded)
# with STARTTLS on port 587 and implicit TLS on port 465, inside a network namespace of its own, and each
# client verifying the server's certificate against a test CA given through its CA-file option
# (postrix tls_ca_file, curl --cacert, msmtp --tls-trust-file). Report in $OUT_TLS (default
# build/bench/smtp_speed_tls.json). Needs root (the namespace and Postfix); skipped otherwise.
#
#   bench/smtp_speed.sh            # RUNS=300 WARMUP=30 by default
#
# Installs what it needs (hyperfine, curl, msmtp, postfix; postfix with no mail system configured or
# started). Traffic stays on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-300}
warmup=${WARMUP:-30}
out=${OUT:-build/bench/smtp_speed.json}

out_tls=${OUT_TLS:-build/bench/smtp_speed_tls.json}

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

# ---- over TLS ---------------------------------------------------------------------------------------------
if [[ $(id -u) -ne 0 ]] || ! unshare -n true 2>/dev/null; then
  echo "TLS: skipped (needs root and a private network namespace for its Postfix instance)"
  exit 0
fi
/usr/bin/python3 -c 'import sys; sys.path.insert(0, "tests/e2e"); from certificates import TestPki; TestPki(sys.argv[1])' \
  "$work"
chmod 755 "$work"
for port in 587 465; do
  sed -e "s/^server=.*/server=localhost/" -e "s/^port=.*/port=$port/" "$work/bench.ini" >"$work/tls$port.ini"
  echo "tls_ca_file=$work/ca.pem" >>"$work/tls$port.ini"
done
cat >"$work/tls_bench.sh" <<SH
hyperfine --style basic --warmup "$warmup" --runs "$runs" --export-json "$PWD/$out_tls" \\
  -n "postrix starttls" "$postrix $work/tls587.ini $recipient greeting" \\
  -n "curl starttls" "curl -sS --ssl-reqd --cacert $work/ca.pem --mail-from $sender --mail-rcpt $recipient --upload-file $work/message.eml smtp://localhost:587" \\
  -n "msmtp starttls" "msmtp --file=/dev/null --host=localhost --port=587 --auth=off --tls=on --tls-starttls=on --tls-trust-file=$work/ca.pem --from=$sender $recipient <$work/message.eml" \\
  -n "postrix implicit" "$postrix $work/tls465.ini $recipient greeting" \\
  -n "curl implicit" "curl -sS --cacert $work/ca.pem --mail-from $sender --mail-rcpt $recipient --upload-file $work/message.eml smtps://localhost:465" \\
  -n "msmtp implicit" "msmtp --file=/dev/null --host=localhost --port=465 --auth=off --tls=on --tls-starttls=off --tls-trust-file=$work/ca.pem --from=$sender $recipient <$work/message.eml"
SH
unshare -n sh -c 'ip link set lo up && exec "$@"' sh /usr/bin/python3 tests/e2e/postfixserver.py \
  --dir "$work/postfix" --cert "$work/good.pem" --key "$work/good.key" --discard --timeout 3600 -- bash "$work/tls_bench.sh" >"$work/tls_run.json"
/usr/bin/python3 - "$work/tls_run.json" "$out_tls" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))
if run["returncode"] != 0:
    sys.exit("TLS benchmark failed:\n" + run["stdout"] + run["stderr"])
print("TLS (Postfix smtpd, certificate verified by every client):")
results = json.load(open(sys.argv[2]))["results"]
print("%-17s %10s %10s %10s" % ("", "median", "mean", "stddev"))
for r in sorted(results, key=lambda r: (r["command"].split()[1], r["median"])):
    print("%-17s %8.2f ms %8.2f ms %8.2f ms" % (r["command"], r["median"] * 1e3, r["mean"] * 1e3, r["stddev"] * 1e3))
PY
