#!/usr/bin/env bash
# Runs a command beside a private headless sway (see wayland-session-lib.sh): sway on the headless
# wlroots back-end without input devices, as a throwaway user, with a configuration of its own.
#
#   scripts/sway-session.sh COMMAND [ARGS...]
#
# Besides the session's variables the command sees SWAYSOCK, sway's IPC socket, and
# VESK_SESSION_X11_DISPLAY, the display of its XWayland (started when an X client first connects).
set -euo pipefail
source "$(dirname "$0")/wayland-session-lib.sh"

session_begin sway "$@"
# Without it the tests say so and skip.
session_require sway "$@"
session_user
session_bus

# No bar, no background, no key bindings: nothing but windows. XWayland starts when an X client
# first connects; its display is known at once, and written where this script reads it.
cat >"$session/sway.conf" <<CONF
xwayland enable
default_border normal
exec printf '%s' "\$DISPLAY" > "$VESK_SESSION_RUNTIME/display.part" && mv "$VESK_SESSION_RUNTIME/display.part" "$VESK_SESSION_RUNTIME/display"
CONF
chmod 644 "$session/sway.conf"
"${as_user[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway --config "$session/sway.conf" >"$session/sway.log" 2>&1 &
started+=($!)
sway_pid=$!
wait_for sh -c "ls '$VESK_SESSION_RUNTIME'/sway-ipc.*.$sway_pid.sock" || session_fail "sway did not start"
wait_for sh -c "ls '$VESK_SESSION_RUNTIME'/wayland-* | grep -v lock" || session_fail "sway offers no Wayland display"
export SWAYSOCK
SWAYSOCK=$(ls "$VESK_SESSION_RUNTIME"/sway-ipc.*."$sway_pid".sock)
export WAYLAND_DISPLAY
WAYLAND_DISPLAY=$(ls "$VESK_SESSION_RUNTIME"/wayland-* | grep -v '\.lock$' | head -n 1)
wait_for test -s "$VESK_SESSION_RUNTIME/display" || session_fail "sway names no XWayland display"
export VESK_SESSION_X11_DISPLAY
VESK_SESSION_X11_DISPLAY=$(cat "$VESK_SESSION_RUNTIME/display")

session_run "$@"
