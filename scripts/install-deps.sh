#!/usr/bin/env bash
# Installs what the build and the tests need, with Debian's packages only.
# Safe to run again; installs nothing that is already there.
set -euo pipefail

# openbox: the window manager of the window placement test (on Xvfb).
# man-db, groff-base (groff with the man macros): the manual pages and their
# check; binutils, util-linux: readelf and unshare for the test of the
# installed program.
pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev libgtest-dev libgmock-dev
      clang libclang-rt-14-dev iproute2 netbase xvfb xauth fonts-dejavu-core
      openbox python3 libc-bin locales tzdata man-db groff-base binutils util-linux)
if [ "${1:-}" = "--tests" ]; then
  # Real servers for the protocol tests (see docs/testpeers.md).
  # postfix: an SMTP server that pipelines and takes BDAT; installed without
  # a configuration, so it never becomes the machine's own mailer.
  pkgs+=(procps coreutils dovecot-pop3d python3-aiosmtpd inn2 suck postfix)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Server packages must not start their daemons on the machine's real ports.
# Keep a policy file the machine already has and put it back afterwards.
saved=""
if [ -e /usr/sbin/policy-rc.d ]; then
  saved=$(mktemp /usr/sbin/.policy-rc.d.XXXXXX)
  cp -p /usr/sbin/policy-rc.d "$saved"
fi
restore() {
  if [ -n "$saved" ]; then mv -f "$saved" /usr/sbin/policy-rc.d; else rm -f /usr/sbin/policy-rc.d; fi
}
trap restore EXIT
printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
chmod 755 /usr/sbin/policy-rc.d
apt-get update -qq
echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
if ! apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
  # INN's set-up stops on a machine whose name has no domain (CI machines are
  # often called just "vm"); give its system-wide configuration one and finish.
  if [ -f /etc/news/inn.conf ] && ! grep -q '^domain:' /etc/news/inn.conf; then
    echo 'domain: localdomain' >> /etc/news/inn.conf
    dpkg --configure -a
  else
    exit 1
  fi
fi
