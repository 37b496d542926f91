#!/usr/bin/env bash
# How long one delivery by the program takes, and how much memory it needs, beside curl and msmtp sending the
# very same message bytes in the same run, and, over TLS, beside a minimal C client on OpenSSL
# (bench/starttls_floor.c: the floor). Medians by hyperfine; peak memory (maximum resident set, as GNU time
# reports it) by bench/peak_memory.py. Prints one table; the hyperfine reports are
# in $OUT_DIR (default build/bench).
#
#   plain      the short message to Postfix's smtp-sink on loopback
#   starttls   the short message to a private Postfix smtpd (tests/e2e/postfixserver.py, every message
#   implicit   discarded) on port 587 (STARTTLS required) and 465 (implicit TLS), in a network namespace of
#              its own, every client verifying the certificate and the name:
#                "CA file"       against the test CA given through each client's CA-file option (postrix
#                                tls_ca_file, curl --cacert, msmtp --tls-trust-file, the floor's argument);
#                "system store"  against the system's store as each client finds it by itself, in a mount
#                                namespace where /etc/ssl/certs is a private copy with the test CA added
#                                (the real store is never changed)
#   text       a 10 MiB text of long lines through --text-file, to smtp-sink, beside curl sending the message
#              postrix composes (--dry-run)
#   attachment a 64 MiB attachment (-a), the same way
#
#   bench/smtp_speed.sh     # RUNS=30 WARMUP=3 BIG_RUNS=5 BLOCKS=5 by default; TLS parts need root
#
# The plain and TLS runs go in BLOCKS rounds of RUNS/BLOCKS runs of every client, one client after another
# in each round, and each median is taken over all of a client's runs: a slow minute of a shared machine
# then falls on every client alike instead of on the one whose turn it was.
#
# Installs what it needs (hyperfine, curl, msmtp, postfix with no mail system configured or started, gcc and
# libssl-dev for the floor). Traffic stays on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-30}
warmup=${WARMUP:-3}
big_runs=${BIG_RUNS:-5}
memory_runs=${MEMORY_RUNS:-3}
blocks=${BLOCKS:-5}
block_runs=$(((runs + blocks - 1) / blocks))
out_dir=${OUT_DIR:-build/bench}

scripts/install-deps.sh hyperfine curl msmtp postfix gcc libssl-dev

build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPOSTRIX_TESTS=OFF -DPOSTRIX_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target postrix >/dev/null
postrix=$PWD/$build/postrix
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
rm -f "$out_dir"/{plain,big,tls}.json "$out_dir"/{plain,tls}_[0-9]*.json

work=$(mktemp -d)
sink=""
trap 'if [[ -n "$sink" ]]; then kill "$sink" 2>/dev/null || true; wait "$sink" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
cc -O2 -o "$work/floor" bench/starttls_floor.c -lssl -lcrypto
floor=$work/floor
peak=$PWD/bench/peak_memory.py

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
# The messages exactly as postrix composes them, so that curl, msmtp and the floor send the same bytes.
"$postrix" --dry-run "$work/bench.ini" "$recipient" greeting >"$work/message.eml" 2>/dev/null

# A 10 MiB text of prose in lines of 5 to 40 words (most longer than 80 characters), and 64 MiB of random bytes.
/usr/bin/python3 - "$work/text.txt" "$work/data.bin" <<'PY'
import os, random, sys
random.seed(5)
words = ["".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(1, 10)))
         for _ in range(5000)]
target = 10 << 20
lines, size = [], 0
while size < target:
    line = " ".join(random.choice(words) for _ in range(random.randint(5, 40)))
    lines.append(line)
    size += len(line) + 1
open(sys.argv[1], "w").write(("\n".join(lines))[:target - 1] + "\n")
with open(sys.argv[2], "wb") as f:
    for _ in range(64):
        f.write(os.urandom(1 << 20))
PY
"$postrix" --dry-run --text-file="$work/text.txt" "$work/bench.ini" "$recipient" >"$work/text.eml" 2>/dev/null
"$postrix" --dry-run -a "$work/data.bin" "$work/bench.ini" "$recipient" greeting >"$work/attachment.eml" 2>/dev/null

echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)"
echo "Messages: $(wc -c <"$work/message.eml") bytes; text $(wc -c <"$work/text.eml"), attachment $(wc -c <"$work/attachment.eml") bytes composed"
echo "Runs: $runs each (the text and the attachment: $big_runs); peak memory: median of $memory_runs runs"

curl_plain="curl -sS --mail-from $sender --mail-rcpt $recipient --upload-file"
msmtp_plain="msmtp --file=/dev/null --host=127.0.0.1 --port=$port --auth=off --tls=off --from=$sender $recipient"
# No shell between hyperfine and a command (-N), so that nothing is subtracted from what was measured;
# msmtp reads the message from standard input, so its command is run by sh, whose start it pays alone.
for block in $(seq "$blocks"); do
  hyperfine -N --style none --warmup "$warmup" --runs "$block_runs" --export-json "$out_dir/plain_$block.json" \
    -n "plain postrix" "$postrix $work/bench.ini $recipient greeting" \
    -n "plain curl" "$curl_plain $work/message.eml smtp://127.0.0.1:$port" \
    -n "plain msmtp" "sh -c '$msmtp_plain <$work/message.eml'" >"$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log" >&2; exit 1; }
done
hyperfine -N --style none --warmup 1 --runs "$big_runs" --export-json "$out_dir/big.json" \
  -n "text postrix" "$postrix --text-file=$work/text.txt $work/bench.ini $recipient" \
  -n "text curl" "$curl_plain $work/text.eml smtp://127.0.0.1:$port" \
  -n "attachment postrix" "$postrix -a $work/data.bin $work/bench.ini $recipient greeting" \
  -n "attachment curl" "$curl_plain $work/attachment.eml smtp://127.0.0.1:$port" \
  >"$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log" >&2; exit 1; }
/usr/bin/python3 "$peak" "$memory_runs" \
  "plain postrix" "$postrix $work/bench.ini $recipient greeting" \
  "plain curl" "$curl_plain $work/message.eml smtp://127.0.0.1:$port" \
  "plain msmtp" "$msmtp_plain <$work/message.eml" \
  "text postrix" "$postrix --text-file=$work/text.txt $work/bench.ini $recipient" \
  "text curl" "$curl_plain $work/text.eml smtp://127.0.0.1:$port" \
  "attachment postrix" "$postrix -a $work/data.bin $work/bench.ini $recipient greeting" \
  "attachment curl" "$curl_plain $work/attachment.eml smtp://127.0.0.1:$port" >"$out_dir/plain_memory.json"

# ---- over TLS ---------------------------------------------------------------------------------------------
tls=yes
if [[ $(id -u) -ne 0 ]] || ! unshare -n -m true 2>/dev/null; then
  echo "TLS: skipped (needs root and private network and mount namespaces for its Postfix instance)"
  tls=no
fi
if [[ $tls == yes ]]; then
  /usr/bin/python3 -c 'import sys; sys.path.insert(0, "tests/e2e"); from certificates import TestPki; TestPki(sys.argv[1])' \
    "$work"
  chmod 755 "$work"
  # The private system store: the system's, with the test CA added to the hashed directory and the bundle.
  mkdir "$work/certs"
  cp -a /etc/ssl/certs/. "$work/certs/"
  cp "$work/ca.pem" "$work/certs/postrix-bench-ca.pem"
  openssl rehash "$work/certs" 2>/dev/null
  cat "$work/ca.pem" >>"$work/certs/ca-certificates.crt"
  for mode in 587:starttls 465:implicit; do
    sed -e "s/^server=.*/server=localhost/" -e "s/^port=.*/port=${mode%:*}/" "$work/bench.ini" >"$work/system${mode%:*}.ini"
    echo "tls=${mode#*:}" >>"$work/system${mode%:*}.ini"
    cp "$work/system${mode%:*}.ini" "$work/tls${mode%:*}.ini"
    echo "tls_ca_file=$work/ca.pem" >>"$work/tls${mode%:*}.ini"
  done
  curl_tls="curl -sS --mail-from $sender --mail-rcpt $recipient --upload-file $work/message.eml"
  msmtp_tls="msmtp --file=/dev/null --host=localhost --auth=off --tls=on --from=$sender $recipient"
  commands=(
    "starttls-ca postrix" "$postrix $work/tls587.ini $recipient greeting"
    "starttls-ca floor" "$floor localhost 587 starttls $work/ca.pem $sender $recipient $work/message.eml"
    "starttls-ca curl" "$curl_tls --ssl-reqd --cacert $work/ca.pem smtp://localhost:587"
    "starttls-ca msmtp" "sh -c '$msmtp_tls --port=587 --tls-starttls=on --tls-trust-file=$work/ca.pem <$work/message.eml'"
    "implicit-ca postrix" "$postrix $work/tls465.ini $recipient greeting"
    "implicit-ca floor" "$floor localhost 465 implicit $work/ca.pem $sender $recipient $work/message.eml"
    "implicit-ca curl" "$curl_tls --cacert $work/ca.pem smtps://localhost:465"
    "implicit-ca msmtp" "sh -c '$msmtp_tls --port=465 --tls-starttls=off --tls-trust-file=$work/ca.pem <$work/message.eml'"
    "starttls-system postrix" "$postrix $work/system587.ini $recipient greeting"
    "starttls-system floor" "$floor localhost 587 starttls - $sender $recipient $work/message.eml"
    "starttls-system curl" "$curl_tls --ssl-reqd smtp://localhost:587"
    "starttls-system msmtp" "sh -c '$msmtp_tls --port=587 --tls-starttls=on --tls-trust-file=system <$work/message.eml'"
    "implicit-system postrix" "$postrix $work/system465.ini $recipient greeting"
    "implicit-system floor" "$floor localhost 465 implicit - $sender $recipient $work/message.eml"
    "implicit-system curl" "$curl_tls smtps://localhost:465"
    "implicit-system msmtp" "sh -c '$msmtp_tls --port=465 --tls-starttls=off --tls-trust-file=system <$work/message.eml'"
  )
  {
    printf 'set -e\n'
    for block in $(seq "$blocks"); do
      printf 'hyperfine -N --style none --warmup %q --runs %q --export-json %q' "$warmup" "$block_runs" \
        "$out_dir/tls_$block.json"
      for ((i = 0; i < ${#commands[@]}; i += 2)); do printf ' -n %q %q' "${commands[i]}" "${commands[i + 1]}"; done
      printf ' >%q 2>&1\n' "$work/tls_hyperfine.log"
    done
    printf '/usr/bin/python3 %q %q' "$peak" "$memory_runs"
    for ((i = 0; i < ${#commands[@]}; i += 2)); do printf ' %q %q' "${commands[i]}" "${commands[i + 1]}"; done
    printf ' >%q\n' "$out_dir/tls_memory.json"
  } >"$work/tls_bench.sh"
  unshare -n -m sh -c 'mount --bind "$0" /etc/ssl/certs && ip link set lo up && exec "$@"' "$work/certs" \
    /usr/bin/python3 tests/e2e/postfixserver.py --dir "$work/postfix" --cert "$work/good.pem" --key "$work/good.key" \
    --discard --timeout 3600 -- bash "$work/tls_bench.sh" >"$work/tls_run.json"
  /usr/bin/python3 - "$work/tls_run.json" "$work/tls_hyperfine.log" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))
if run["returncode"] != 0:
    sys.exit("TLS benchmark failed:\n" + run["stdout"] + run["stderr"] + open(sys.argv[2]).read())
PY
fi

/usr/bin/python3 - "$out_dir" <<'PY'
import glob, json, os, statistics, sys
out = sys.argv[1]
times, peaks = {}, {}
for name in ("plain", "big", "tls"):
    for path in glob.glob(os.path.join(out, name + ".json")) + glob.glob(os.path.join(out, name + "_[0-9]*.json")):
        for r in json.load(open(path))["results"]:
            times.setdefault(r["command"], []).extend(r["times"])
medians = {command: statistics.median(every) * 1e3 for command, every in times.items()}
for name in ("plain_memory", "tls_memory"):
    path = os.path.join(out, name + ".json")
    if os.path.exists(path):
        peaks.update(json.load(open(path)))
clients = ("postrix", "floor", "curl", "msmtp")
print()
print("%-16s" % "median / peak" + "".join("%22s" % c for c in clients))
for scenario in ("plain", "starttls-ca", "implicit-ca", "starttls-system", "implicit-system", "text", "attachment"):
    cells = []
    for client in clients:
        key = scenario + " " + client
        cells.append("%9.1f ms %6.1f MiB" % (medians[key], peaks[key] / 1024) if key in medians else "-")
    print("%-16s" % scenario + "".join("%22s" % c for c in cells))
def ratio(a, b):
    return medians[a] / medians[b] if a in medians and b in medians else float("nan")
print()
print("starttls / floor (CA file, system store): %.2f, %.2f (goal <= 1.0)" %
      (ratio("starttls-ca postrix", "starttls-ca floor"), ratio("starttls-system postrix", "starttls-system floor")))
print("implicit / starttls (CA file, system store): %.2f, %.2f (goal <= 1.0)" %
      (ratio("implicit-ca postrix", "starttls-ca postrix"), ratio("implicit-system postrix", "starttls-system postrix")))
print("plain / curl: %.2f (goal <= 0.3)" % ratio("plain postrix", "plain curl"))
print("text / curl: %.2f, attachment / curl: %.2f (goal <= 1.0)" %
      (ratio("text postrix", "text curl"), ratio("attachment postrix", "attachment curl")))
print("peak memory, text and attachment: %.1f, %.1f MiB (goal <= 16)" %
      (peaks.get("text postrix", 0) / 1024, peaks.get("attachment postrix", 0) / 1024))
PY
