#!/usr/bin/env bash
# Installs the Debian packages that building and testing postrix need, if any are missing.
# Extra package names given as arguments are installed too (the benchmarks use this).
set -euo pipefail

# media-types gives /etc/mime.types, where attachments get their media type; maildrop (reformime) and mpack
# (munpack) are MIME readers the end-to-end tests check messages with, beside Python's email package.
# bsd-mailx, neomutt and git-email (with libmailtools-perl, which git send-email needs and only recommends)
# are the sendmail interface's callers the end-to-end tests drive. sasl2-bin (saslpasswd2) and
# libsasl2-modules give the tests' private Postfix its SMTP AUTH, from a password database of its own. bsd-mailx depends on an MTA: postfix,
# listed before it and installed with no configuration, is that MTA, so apt takes no other.
packages=(g++ make cmake libgtest-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libidn2-dev ca-certificates openssl python3 python3-aiosmtpd python3-cryptography
          iproute2 util-linux tzdata groff-base mandoc pkg-config dpkg-dev file clang libclang-rt-14-dev postfix
          media-types maildrop mpack bsd-mailx neomutt git-email libmailtools-perl sasl2-bin libsasl2-modules "$@")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]} " == *" postfix "* ]]; then
  # The end-to-end tests run private Postfix instances of their own: the package is installed with no mail
  # system configured, so nothing is started and nothing listens.
  echo "postfix postfix/main_mailer_type select No configuration" | "${sudo[@]}" debconf-set-selections
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
