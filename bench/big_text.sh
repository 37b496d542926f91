#!/usr/bin/env bash
# A 10 MiB text composed and sent by the library (bench/send_text) beside curl sending the very same
# composed message, both to Postfix's smtp-sink on loopback in the same run: median wall time (hyperfine)
# and peak memory of each. Prints one table; the hyperfine report is in $OUT (default
# build/bench/big_text.json).
#
#   bench/big_text.sh            # SIZE_MIB=10 RUNS=20 WARMUP=3 by default
#
# Installs what it needs (hyperfine, curl, postfix for smtp-sink, preseeded so that no mail system is
# configured or started). Traffic stays on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${SIZE_MIB:-10}
runs=${RUNS:-20}
warmup=${WARMUP:-3}
out=${OUT:-build/bench/big_text.json}

if ! dpkg-query -W -f='${Status}' postfix 2>/dev/null | grep -q "install ok installed"; then
  preseed="postfix postfix/main_mailer_type select No configuration"
  if [[ $(id -u) -eq 0 ]]; then echo "$preseed" | debconf-set-selections; else echo "$preseed" | sudo debconf-set-selections; fi
fi
scripts/install-deps.sh hyperfine curl postfix libbenchmark-dev

build=build/bench-text
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPOSTRIX_TESTS=OFF -DPOSTRIX_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target send_text >/dev/null
send_text=$PWD/$build/bench/send_text

work=$(mktemp -d)
sink=""
trap 'if [[ -n "$sink" ]]; then kill "$sink" 2>/dev/null || true; wait "$sink" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

# Prose in lines of 5 to 40 words (most longer than 80 characters, so wrapping has work to do), with a
# lone-dot line now and then for the escaping.
/usr/bin/python3 - "$work/text.txt" "$size_mib" <<'PY'
import random, sys
random.seed(5)
words = ["".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(1, 10)))
         for _ in range(5000)]
target = int(sys.argv[2]) << 20
lines, size = [], 0
while size < target:
    line = "." if random.random() < 0.02 else " ".join(random.choice(words) for _ in range(random.randint(5, 40)))
    lines.append(line)
    size += len(line) + 2
open(sys.argv[1], "w", newline="").write("\r\n".join(lines)[:target])
PY
"$send_text" "$work/text.txt" --write "$work/message.eml"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sink_user=()
[[ $(id -u) -eq 0 ]] && sink_user=(-u nobody)
/usr/sbin/smtp-sink "${sink_user[@]}" 127.0.0.1:"$port" 256 >"$work/sink.log" 2>&1 &
sink=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

sender=bench@example.org
recipient=sink@example.org
postrix_cmd="$send_text $work/text.txt $port"
curl_cmd="curl -sS --mail-from $sender --mail-rcpt $recipient --upload-file $work/message.eml smtp://127.0.0.1:$port"

echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)"
echo "Text: $(wc -c <"$work/text.txt") bytes; composed message: $(wc -c <"$work/message.eml") bytes; $runs runs each"
mkdir -p "$(dirname "$out")"
if ! hyperfine --style basic --warmup "$warmup" --runs "$runs" --export-json "$out" \
  -n postrix "$postrix_cmd" -n curl "$curl_cmd" >"$work/hyperfine.log" 2>&1; then
  cat "$work/hyperfine.log" >&2
  exit 1
fi

# Peak memory (maximum resident set) of each, from the kernel's accounting of the finished process.
/usr/bin/python3 - "$out" "$postrix_cmd" "$curl_cmd" <<'PY'
import json, os, shlex, subprocess, sys
def peak_kib(command):
    peaks = []
    for _ in range(5):
        process = subprocess.Popen(shlex.split(command), stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0, command
        peaks.append(usage.ru_maxrss)
    return sorted(peaks)[len(peaks) // 2]
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
print("%-8s %10s %10s %12s" % ("", "median", "stddev", "peak memory"))
for name, command in (("postrix", sys.argv[2]), ("curl", sys.argv[3])):
    r = results[name]
    print("%-8s %7.1f ms %7.1f ms %8.1f MiB" % (name, r["median"] * 1e3, r["stddev"] * 1e3, peak_kib(command) / 1024))
PY
