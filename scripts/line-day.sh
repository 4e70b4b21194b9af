#!/usr/bin/env bash
# The line-day: N simulated stations against a throwaway PostgreSQL server for
# M minutes, under random faults, then the check of every invariant of the line.
#
#   scripts/line-day.sh [--stations N] [--minutes M] [--kt7301 PATH] [--seed S] [--keep DIR]
#
# Exit 0 when every invariant held, 1 naming each violation, 2 usage, 3 when the
# line could not be set up. Needs python3, psql and the PostgreSQL server
# (scripts/install-deps.sh); as root, one station's log goes on a small tmpfs.
set -euo pipefail
exec python3 "$(dirname "$(readlink -f "$0")")/lineday/main.py" "$@"
