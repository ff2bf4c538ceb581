#!/usr/bin/env bash
# Builds and runs every benchmark (or those whose name contains the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build_dir=${VESK_BUILD_DIR:-build}
filter=${1:-}
shopt -s nullglob
for bench in "$build_dir"/bench/bench_*; do
    [ -f "$bench" ] && [ -x "$bench" ] || continue  # not the build's *_autogen folders
    case "$(basename "$bench")" in *"$filter"*) ;; *) continue ;; esac
    echo "== $(basename "$bench")"
    case "$(basename "$bench")" in
        # These need a desktop of their own: a private X server, window manager and sound server.
        *X11*) scripts/x11-session.sh "$bench" "${@:2}" ;;
        # A private headless sway, as a throwaway user.
        *Sway*) scripts/sway-session.sh "$bench" "${@:2}" ;;
        # A private headless KWin, as a throwaway user.
        *KWin*) scripts/kwin-session.sh "$bench" "${@:2}" ;;
        *) "$bench" "${@:2}" ;;
    esac
done
