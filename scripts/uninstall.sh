#!/usr/bin/env bash
# Removes what scripts/install.sh installed into a prefix, exactly: the files its list names, then
# the folders it created, where they are empty. Nothing else is touched: the settings, the action
# log and the downloaded models stay in the user's folders.
#
#   scripts/uninstall.sh [--prefix DIR]     (the prefix is ~/.local, or /usr/local as root)
set -euo pipefail

usage() {
  echo "usage: scripts/uninstall.sh [--prefix DIR]" >&2
  exit 2
}

if [ "$(id -u)" -eq 0 ]; then prefix=/usr/local; else prefix="$HOME/.local"; fi
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || usage; prefix=$2; shift 2 ;;
    --prefix=*) prefix=${1#--prefix=}; shift ;;
    -h|--help) usage ;;
    *) echo "uninstall: unknown argument $1" >&2; usage ;;
  esac
done
case "$prefix" in
  /*) ;;
  *) prefix="$PWD/$prefix" ;;
esac
prefix=${prefix%/}

manifest="$prefix/share/marlek-vesk/installed-files"
if [ ! -f "$manifest" ]; then
  echo "uninstall: MARLEK Vesk is not installed in $prefix (no $manifest)" >&2
  exit 1
fi

# Only paths inside the prefix are acted on, whatever the list says.
inside() {
  case "$1" in
    "$prefix"/*) return 0 ;;
    *) echo "uninstall: skipping $1, outside $prefix" >&2; return 1 ;;
  esac
}

mapfile -t entries <"$manifest"
for entry in "${entries[@]}"; do
  case "$entry" in
    "f "*)
      file=${entry#f }
      if inside "$file" && { [ -f "$file" ] || [ -L "$file" ]; }; then rm -f -- "$file"; fi
      ;;
  esac
done
for entry in "${entries[@]}"; do
  case "$entry" in
    "d "*)
      folder=${entry#d }
      if { [ "$folder" = "$prefix" ] || inside "$folder"; } && [ -d "$folder" ]; then
        rmdir -- "$folder" 2>/dev/null || echo "uninstall: $folder is not empty; left in place" >&2
      fi
      ;;
  esac
done

icons="$prefix/share/icons/hicolor"
if [ -f "$icons/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
  gtk-update-icon-cache -q -f -t "$icons" || true
fi

# The login item is the user's own setting, made by the program: it is left alone, but a login
# item that would start the copy just removed is pointed out.
autostart="${XDG_CONFIG_HOME:-$HOME/.config}/autostart/com.marlek.vesk.desktop"
if [ -f "$autostart" ] && grep -q "^Exec=.*$prefix/bin/marlek-vesk" "$autostart"; then
  echo "uninstall: \"Open at login\" still starts $prefix/bin/marlek-vesk; turn it off in the" \
    "settings first, or remove $autostart" >&2
fi
echo "uninstall: MARLEK Vesk removed from $prefix"
