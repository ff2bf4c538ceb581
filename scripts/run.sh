#!/usr/bin/env bash
# Installs what is missing, builds, and starts MARLEK Vesk.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec "${VESK_BUILD_DIR:-build}/src/marlek-vesk" "$@"
