#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. Fails on any failure, and when no
# test ran at all.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build_dir=${VESK_BUILD_DIR:-build}
jobs=${VESK_JOBS:-$(nproc)}
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error --parallel "$jobs" "$@"
