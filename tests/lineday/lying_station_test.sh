#!/usr/bin/env bash
# The line-day against a station that lies: a wrapper that runs the real
# kt7301 and always exits 0, even when a board failed or Ctrl-C stopped it.
# The line-day must exit 1 and name the station's false exit code.
#   lying_station_test.sh LINE_DAY KT7301
set -uo pipefail
line_day=$1
kt7301=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
cat >"$dir/lying-kt7301" <<WRAPPER
#!/bin/sh
trap 'exit 0' INT TERM HUP
"$kt7301" "\$@"
exit 0
WRAPPER
chmod 755 "$dir/lying-kt7301"

"$line_day" --stations 3 --minutes 0.5 --seed 7301 --kt7301 "$dir/lying-kt7301" >"$dir/out" 2>&1
status=$?
cat "$dir/out"
if [ "$status" -ne 1 ]; then
    echo "FAIL: the line-day exited $status with a lying station, not 1"
    exit 1
fi
if ! grep -q "violation: .*: exit code 0, but" "$dir/out"; then
    echo "FAIL: the line-day failed, but did not name the false exit code 0"
    exit 1
fi
echo "ok: the lie was found"
