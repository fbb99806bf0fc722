#!/usr/bin/env bash
# The demo's inside, run by demo.sh in a fresh network namespace.
# Arguments: BUILD_DIR HEADLESS(0|1) SCREENSHOT_PATH
#
# The simulated fleet: six devices on 127.0.1.x, of which the first two share
# one address, and a seventh still on 203.0.113.50, outside the loopback
# adapter's subnet. Headless, the demo then plays a user: Refresh, enlarge the
# window, update device 3 (right password), device 4 (wrong password) and
# device 5 (which has fallen silent meanwhile), point at device 7, and take
# the screenshot.
set -euo pipefail
build=$1 headless=$2 shot=$3
ip link set lo up

fleet=(--quiet --count 6 --same-ip --device 203.0.113.50,255.255.255.0,203.0.113.1)
devsim="$build/tools/devsim/quillon-devsim"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

"$devsim" "${fleet[@]}" &
sim=$!
pids+=($sim)
sleep 0.5

if [ "$headless" = 0 ]; then
    "$build/app/quillon"
    exit 0
fi

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

"$build/app/quillon" &
pids+=($!)
window=""
for _ in $(seq 100); do
    window=$(xdotool search --name "CORVANE Quillon" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 0.5

# The designed window: its height less the client area's 296 is the menu bar.
eval "$(xdotool getwindowgeometry --shell "$window")"
menu=$((HEIGHT - 296))

# The grid has the focus at start; the next control in the tab order is
# Refresh.
xdotool windowfocus --sync "$window" key Tab key space
sleep 1

# A wider, taller window: full MACs and addresses, every row in view.
width=1000 height=480
xdotool windowsize --sync "$window" $width $height || xdotool windowsize "$window" $width $height
sleep 0.5

# Device 5 falls silent (the simulator starts again with it silent).
kill "$sim"; wait "$sim" 2>/dev/null || true
"$devsim" "${fleet[@]}" --silent 5 &
sim=$!
pids+=($sim)
sleep 0.5

# Grid rows: the header is 19 pixels high, every row 18; the Description
# column is the last one.
row_y() { echo $((menu + 80 + 1 + 19 + ($1 - 1) * 18 + 9)); }
update() {  # ROW PASSWORD: select the row, Update Device, confirm
    xdotool mousemove --window "$window" 880 "$(row_y "$1")" click 1
    sleep 0.2
    # From the grid, Tab reaches Refresh, Exit, then Update Device.
    xdotool key Tab Tab Tab space
    sleep 0.5
    xdotool type --delay 20 "$2"
    xdotool key Return
    sleep 0.5
}
update 3 admin
update 4 secret
update 5 admin
sleep 2.5  # device 5: no answer

# Point at device 7's address: its tooltip says why the row is yellow
# (tooltips show in the active window only).
xdotool windowfocus --sync "$window" || true
xdotool mousemove --window "$window" 390 "$(row_y 7)"
sleep 0.3
xdotool mousemove --window "$window" 392 "$(row_y 7)"
sleep 1.5
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
echo "Screenshot saved: $shot"
