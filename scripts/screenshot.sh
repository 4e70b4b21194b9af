#!/usr/bin/env bash
# Renders docs/main-window.png: the window in demo mode after a Write and a Read.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target kt7301-screenshot
QT_QPA_PLATFORM=offscreen build/default/app/kt7301-screenshot docs/main-window.png
echo "wrote docs/main-window.png"
