#!/usr/bin/env bash
# Runs one fuzz harness over its seed corpus and then for as long as asked:
#
#   scripts/fuzz.sh <name> [seconds]          e.g. scripts/fuzz.sh smtpclient_fuzz 600
#   scripts/fuzz.sh --list                    the harnesses there are
#
# Builds the harnesses with clang first (in build/fuzz). New inputs that reach new code go to a scratch
# corpus under build/fuzz/work, never into the repository's seeds; an input that breaks a property is kept
# as build/fuzz/work/<name>/crash-* and shown. Add such an input to fuzz/corpus/<name> once it is fixed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

binary=""
work=""
while [[ $# -gt 0 && "$1" == --* ]]; do
  case "$1" in
    --binary) binary="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --list) ls "$root/fuzz" | sed -n 's/\.cpp$//p' | grep '_fuzz$'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 64 ;;
  esac
done
if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: scripts/fuzz.sh <name> [seconds]   (scripts/fuzz.sh --list shows the names)" >&2
  exit 64
fi
name="$1"
seconds="${2:-60}"
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "seconds must be a whole number, not \"$seconds\"" >&2; exit 64; }
[[ -f "$root/fuzz/$name.cpp" ]] || { echo "no harness fuzz/$name.cpp" >&2; exit 64; }

if [[ -z "$binary" ]]; then
  "$root/scripts/install-deps.sh"
  build="$root/build/fuzz"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DPOSTRIX_FUZZ=ON -DPOSTRIX_TESTS=OFF >/dev/null
  cmake --build "$build" --target "$name" -j"$(nproc)"
  binary="$build/fuzz/$name"
  work="$build/work"
fi
work="${work:-$(dirname "$binary")/work}"

scratch="$work/$name"
mkdir -p "$scratch/corpus"
options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
         -artifact_prefix="$scratch/")
[[ -f "$root/fuzz/dict/$name.dict" ]] && options+=(-dict="$root/fuzz/dict/$name.dict")
# The scratch corpus comes first: libFuzzer writes what it finds there, and only reads the seeds.
exec "$binary" "${options[@]}" "$scratch/corpus" "$root/fuzz/corpus/$name"
