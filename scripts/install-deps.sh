#!/usr/bin/env bash
# Installs what the build and the tests need, with Debian's packages only.
# Safe to run again; installs nothing that is already there.
set -euo pipefail

pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev libgtest-dev libgmock-dev
      clang libclang-rt-14-dev iproute2 netbase xvfb xauth fonts-dejavu-core
      python3 libc-bin locales tzdata)
if [ "${1:-}" = "--tests" ]; then
  pkgs+=(procps coreutils)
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
printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
chmod 755 /usr/sbin/policy-rc.d
trap 'rm -f /usr/sbin/policy-rc.d' EXIT
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
