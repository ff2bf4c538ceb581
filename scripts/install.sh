#!/usr/bin/env bash
# Installs MARLEK Vesk like a Linux application: the program into <prefix>/bin, its desktop entry
# com.marlek.vesk.desktop into <prefix>/share/applications (so it appears in the desktop's
# application menu), its icon into the hicolor theme and the two manuals into
# <prefix>/share/doc/marlek-vesk. Builds first, after installing what the machine lacks.
#
#   scripts/install.sh [--prefix DIR] [--no-build]
#
# --no-build installs what the build folder ($VESK_BUILD_DIR, else build/) holds as it is.
# The prefix is ~/.local, or /usr/local as root. What is installed, and every folder the
# installation had to create, is listed in <prefix>/share/marlek-vesk/installed-files, from which
# scripts/uninstall.sh removes exactly that.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/install.sh [--prefix DIR] [--no-build]" >&2
  exit 2
}

if [ "$(id -u)" -eq 0 ]; then prefix=/usr/local; else prefix="$HOME/.local"; fi
build=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || usage; prefix=$2; shift 2 ;;
    --prefix=*) prefix=${1#--prefix=}; shift ;;
    --no-build) build=no; shift ;;
    -h|--help) usage ;;
    *) echo "install: unknown argument $1" >&2; usage ;;
  esac
done
case "$prefix" in
  /*) ;;
  *) prefix="$PWD/$prefix" ;;
esac
prefix=${prefix%/}

build_dir=${VESK_BUILD_DIR:-build}
manifest="$prefix/share/marlek-vesk/installed-files"
if [ -f "$manifest" ]; then
  # An earlier installation is replaced as a whole: files it had that this one lacks go too.
  scripts/uninstall.sh --prefix "$prefix"
fi

if [ "$build" = yes ]; then
  scripts/setup.sh
  scripts/build.sh
fi

# The files of the installation, from a first run into a staging folder: the folders they need
# that do not exist yet are the ones this installation creates.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build_dir" --prefix "$prefix" >/dev/null
files=()
while IFS= read -r -d '' file; do
  files+=("${file#"$stage"}")
done < <(find "$stage" \( -type f -o -type l \) -print0 | sort -z)

created=()
for file in "${files[@]}" "$manifest"; do
  folder=$(dirname "$file")
  while [ "$folder" != "$prefix" ] && [ "$folder" != / ] && [ ! -e "$folder" ]; do
    created+=("$folder")
    folder=$(dirname "$folder")
  done
done
[ -e "$prefix" ] || created+=("$prefix")

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
mkdir -p "$(dirname "$manifest")"
{
  echo "# Written by scripts/install.sh; scripts/uninstall.sh removes these files, then these folders when empty."
  for file in "${files[@]}" "$manifest"; do echo "f $file"; done
  # Deepest first, so that each folder is empty when its turn comes.
  printf '%s\n' "${created[@]}" | sort -u | awk '{ print length($0) " " $0 }' | sort -rn | cut -d' ' -f2- |
    sed 's/^/d /'
} >"$manifest"

# A theme folder with an icon cache ignores icons the cache does not list: brought up to date.
icons="$prefix/share/icons/hicolor"
if [ -f "$icons/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
  gtk-update-icon-cache -q -f -t "$icons" || true
fi

echo "install: MARLEK Vesk is in $prefix (program $prefix/bin/marlek-vesk, entry" \
  "$prefix/share/applications/com.marlek.vesk.desktop); scripts/uninstall.sh --prefix \"$prefix\" removes it"
