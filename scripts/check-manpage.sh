#!/usr/bin/env bash
# Checks the manual page: groff and mandoc find nothing to warn about, and every option the program lists in
# its usage text is described.
#   scripts/check-manpage.sh <postrix.1> <postrix binary>
set -euo pipefail
page=$1
program=$2

status=0
warnings=$(groff -man -ww -z "$page" 2>&1) || status=1
[[ -z "$warnings" ]] || { echo "groff: $warnings"; status=1; }
warnings=$(mandoc -T lint -W warning "$page" 2>&1) || status=1
[[ -z "$warnings" ]] || { echo "mandoc: $warnings"; status=1; }

# Options as the usage text names them, e.g. "--text-file"; in roff source each "-" is written "\-".
options=$("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[[ -n "$options" ]] || { echo "no options found in the usage text"; status=1; }
for option in $options; do
  grep -qF -- "${option//-/\\-}" "$page" || { echo "option $option is not in the manual page"; status=1; }
done
exit "$status"
