#!/usr/bin/env bash
# Runs a command beside a private headless KWin (see wayland-session-lib.sh): kwin_wayland on a
# virtual output with a rootless XWayland, as a throwaway user, on that user's session bus, which
# the command may use too (KWin's window list is reached over the bus).
#
#   scripts/kwin-session.sh COMMAND [ARGS...]
#
# Besides the session's variables the command sees VESK_SESSION_X11_DISPLAY, XWayland's display.
#
# KWin runs from a copy of its binary in the session's folder: the installed one carries a file
# capability that the kernel refuses to honour in a container, so it cannot even start, while the
# copy, which carries none, runs as any user. The copy keeps the name kwin_wayland, which KWin reads
# to find its own configuration.
set -euo pipefail
source "$(dirname "$0")/wayland-session-lib.sh"

session_begin kwin "$@"
# Without it the tests say so and skip.
session_require kwin_wayland "$@"
session_user
session_bus root-too

mkdir -p "$session/bin"
cp "$(command -v kwin_wayland)" "$session/bin/kwin_wayland"
# KWin starts this once XWayland is up, with XWayland's display in its environment. XWayland lets
# in only KWin's user: the command, which stays root, is let in too.
cat >"$session/bin/report-display" <<SH
#!/bin/sh
xhost +si:localuser:root >/dev/null
printf '%s' "\$DISPLAY" > "$VESK_SESSION_RUNTIME/display.part" && mv "$VESK_SESSION_RUNTIME/display.part" "$VESK_SESSION_RUNTIME/display"
SH
chmod 755 "$session/bin" "$session/bin/kwin_wayland" "$session/bin/report-display"
# QPainter compositing: no GPU here.
"${as_user[@]}" KWIN_COMPOSE=Q "$session/bin/kwin_wayland" --virtual --xwayland --no-lockscreen \
  --socket vesk-kwin --width 1280 --height 800 "$session/bin/report-display" >"$session/kwin.log" 2>&1 &
started+=($!)
wait_for test -S "$VESK_SESSION_RUNTIME/vesk-kwin" || session_fail "KWin offers no Wayland display"
wait_for test -s "$VESK_SESSION_RUNTIME/display" || session_fail "XWayland did not start"
export WAYLAND_DISPLAY="$VESK_SESSION_RUNTIME/vesk-kwin"
export VESK_SESSION_X11_DISPLAY
VESK_SESSION_X11_DISPLAY=$(cat "$VESK_SESSION_RUNTIME/display")
# KWin's scripting service is on the bus once it is up.
wait_for env DBUS_SESSION_BUS_ADDRESS="$VESK_SESSION_BUS" gdbus call --session -d org.kde.KWin -o /Scripting \
  -m org.freedesktop.DBus.Peer.Ping || session_fail "KWin is not on the session bus"

session_run "$@"
