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
inn=()
if [ "${1:-}" = "--tests" ]; then
  # Real servers for the protocol tests (see docs/testpeers.md).
  # postfix: an SMTP server that pipelines and takes BDAT; installed without
  # a configuration, so it never becomes the machine's own mailer. It is
  # also the mail transport INN's package asks for, so it goes first.
  # ncompress: compress, to make the "#! cunbatch" news batch a UUCP feed
  # sends (the program reads it with gzip, which Debian always has).
  pkgs+=(procps coreutils dovecot-pop3d python3-aiosmtpd suck postfix ncompress)
  inn=(inn2)
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${pkgs[@]}"; do installed "$p" || missing+=("$p"); done
inn_missing=()
for p in "${inn[@]}"; do installed "$p" || inn_missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && [ ${#inn_missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]} ${inn_missing[*]}); run as root" >&2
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
if [ ${#missing[@]} -gt 0 ]; then
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
[ ${#inn_missing[@]} -gt 0 ] || exit 0

# INN's set-up adds the alias "usenet: root" and runs newaliases, which
# fails while Postfix has no configuration. Add the line it would add, so
# that it finds the alias there and leaves newaliases alone.
if [ -f /etc/aliases ] && [ ! -e /etc/postfix/main.cf ] &&
   ! grep -q '^usenet:' /etc/aliases && ! getent passwd usenet >/dev/null; then
  echo "install-deps: adding INN's alias 'usenet: root' to /etc/aliases (Postfix has no configuration to run newaliases)"
  echo "usenet: root" >> /etc/aliases
fi
# INN's set-up also stops when the machine's name has no domain (CI and
# cloud machines are often called just "vm"). Its inn.conf exists only once
# the package is unpacked: unpack it first, give it a domain where the name
# has none, then let apt install what it needs and finish the set-up.
debs=$(mktemp -d)
chmod 755 "$debs"   # apt's download user writes there
for p in "${inn_missing[@]}"; do
  case "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" in
    ""|not-installed|config-files)
      # dpkg unpacks a package only once what it pre-depends on is there
      pre=$(apt-cache show --no-all-versions "$p" | sed -n 's/^Pre-Depends: //p' |
            sed 's/([^)]*)//g; s/|[^,]*//g; s/,/ /g')
      [ -z "$pre" ] || apt-get install -y -qq --no-install-recommends $pre
      (cd "$debs" && apt-get download -qq "$p")
      dpkg --unpack "$debs"/"$p"_*.deb ;;
  esac
done
rm -rf "$debs"
names="$(hostname) $(hostname --fqdn 2>/dev/null || true)"
if [[ "$names" != *.* ]] && ! grep -q '^domain:' /etc/news/inn.conf; then
  echo "install-deps: the machine's name '$(hostname)' has no domain, which INN's set-up needs; adding 'domain: localdomain' to /etc/news/inn.conf"
  echo 'domain: localdomain' >> /etc/news/inn.conf
fi
# what the unpacked packages depend on, then their set-up
apt-get install -y -qq --no-install-recommends --fix-broken
for p in "${inn_missing[@]}"; do
  installed "$p" || { echo "install-deps: $p is not installed" >&2; exit 1; }
done
