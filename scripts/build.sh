#!/usr/bin/env bash
# Configures and builds MARLEK Vesk into build/ (or $VESK_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VESK_BUILD_DIR:-build}
jobs=${VESK_JOBS:-$(nproc)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_WERROR=ON "$@" >/dev/null
cmake --build "$build_dir" --parallel "$jobs"
