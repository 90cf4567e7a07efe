#!/bin/sh
# Checks the systemd unit of zqserve with systemd-analyze verify, its ExecStart pointed at the
# executable just built (the check wants it to exist): any complaint fails the check. Then its
# hardening, by systemd-analyze security: an exposure above 2.0 (of 10) fails it (the unit has
# 1.4; docs/developing.md has the figures). And what zqserve needs of it, which no score shows:
# the notifications and the watchdog, the reload, and the real-time class that --realtime asks
# for (no RestrictRealtime). Without systemd-analyze (Debian: systemd) it is skipped with 77.
# usage: verify_unit.sh UNIT ZQSERVE WORKDIR
set -eu
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "skipped: systemd-analyze not found (Debian: systemd)"
  exit 77
fi
for needed in Type=notify WatchdogSec= 'ExecReload=/bin/kill -HUP $MAINPID' LimitRTPRIO= \
              LimitMEMLOCK= StartLimitBurst= StartLimitIntervalSec=; do
  if ! grep -q "^$needed" "$1"; then
    echo "the unit lacks $needed"
    exit 1
  fi
done
if grep -q '^RestrictRealtime=yes' "$1"; then
  echo "the unit has RestrictRealtime=yes, which refuses --realtime"
  exit 1
fi
mkdir -p "$3"
sed "s|/usr/bin/zqserve|$2|" "$1" >"$3/zqserve.service"
if ! complaints=$(systemd-analyze verify --man=no "$3/zqserve.service" 2>&1) || [ -n "$complaints" ]; then
  echo "systemd-analyze verify: $complaints"
  exit 1
fi
if ! exposure=$(cd "$3" && systemd-analyze security --offline=true --threshold=20 --no-pager \
                  zqserve.service 2>&1); then
  echo "systemd-analyze security: the unit is exposed more than 2.0:"
  echo "$exposure"
  exit 1
fi
echo "ok: $(echo "$exposure" | tail -n 1)"
