#!/usr/bin/env bash
# Runs a test program on a real X display of a plant PC's size, 1366 x 768, under a window
# manager that frames borderless windows (openbox): what the headless platform cannot show,
# such as where pop-ups open and whether a window fits the work area. Skips (77) when the X
# server or the window manager is not installed.
set -u
program=$1
shift
# Under AddressSanitizer, what the X keyboard library does in its own copies is not ours to find.
if [[ -n "${ASAN_OPTIONS:-}" ]]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:suppressions=$(cd "$(dirname "$0")" && pwd)/asan.supp"
fi
command -v Xvfb >/dev/null && command -v openbox >/dev/null || {
    echo "SKIP: Xvfb or openbox is not installed" >&2
    exit 77
}
for display in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]] && continue
    Xvfb ":$display" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
    xserver=$!
    for _ in $(seq 50); do
        [[ -e /tmp/.X11-unix/X$display ]] && break
        sleep 0.1
    done
    kill -0 "$xserver" 2>/dev/null || continue
    export DISPLAY=":$display"
    openbox >/dev/null 2>&1 &
    wm=$!
    sleep 1
    QT_QPA_PLATFORM=xcb "$program" "$@"
    code=$?
    kill "$wm" "$xserver" 2>/dev/null
    wait "$wm" "$xserver" 2>/dev/null
    exit $code
done
echo "no free X display number" >&2
exit 1
