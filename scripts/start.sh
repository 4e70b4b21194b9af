#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool wired to the simulated board.
# Pass other options through, e.g. scripts/start.sh --trace write.vcd
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kt7301-demo
exec build/default/app/kt7301-demo --simulate "$@"
