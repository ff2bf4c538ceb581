#!/usr/bin/env bash
# Builds the kernel tests for arm64, or runs them under qemu-aarch64 as a given processor model.
#   kernel-tests.sh build <build folder>
#   kernel-tests.sh run <build folder> <qemu processor model> [gtest arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=$1 build=$2
shift 2
case $action in
build)
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" "${launcher[@]}" >/dev/null
  fi
  cmake --build "$build" --parallel "${VESK_JOBS:-2}"
  ;;
run)
  cpu=$1
  shift
  exec qemu-aarch64 -L /usr/aarch64-linux-gnu -cpu "$cpu" "$build/kernel_tests" "$@"
  ;;
*)
  echo "unknown action $action" >&2
  exit 2
  ;;
esac
