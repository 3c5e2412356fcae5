#!/bin/sh
# Makes de_DE.UTF-8 available for the locale tests when it is missing and we may
# generate it; otherwise those tests skip. Never fails the run.
locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && exit 0
[ "$(id -u)" = 0 ] || exit 0
command -v locale-gen >/dev/null 2>&1 || exit 0
if [ -f /etc/locale.gen ] && ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen; then
  echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
fi
locale-gen >/dev/null 2>&1 || true
exit 0
