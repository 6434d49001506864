#!/usr/bin/env bash
# wm_test.sh PROGRAM ROOT
# Runs the configuration program under a window manager (openbox on a private Xvfb
# display) and drives it with real input (xdotool: clicks, typing, Tab, window moves),
# as a user does, across restarts. Checks that the windows keep the place and size the
# user gave them, that values that do not fit are refused with the range message on
# Apply and OK, and the viewer's zoom and status line. Screenshots go to ROOT/shots.
set -u
program=$1
root=$2
rm -rf "$root"
mkdir -p "$root/home" "$root/runtime" "$root/tmp" "$root/shots"
export HOME="$root/home" TMPDIR="$root/tmp" KVVIX716_RUNTIME_DIR="$root/runtime"
export KVVIX716_SETTINGS="$root/settings.ini" XDG_CONFIG_HOME="$root/home/.config"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 KVVIX716_DEVICE=sim
unset KVVIX716_SIM

for tool in Xvfb openbox xdotool wmctrl; do
    command -v $tool >/dev/null || { echo "wm_test: $tool is missing"; exit 1; }
done

failures=0
checks=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); shot "fail$failures"; }
check() {  # check WHAT EXPECTED ACTUAL
    checks=$((checks + 1))
    [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}
# import is bounded: it can wait for a click when the window it is given has gone.
shot() { timeout 20 import -window root "$root/shots/$1.png" 2>/dev/null || true; }

# A display of our own, and the window manager on it.
exec 3>"$root/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$root/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$root/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$root/display")
openbox --sm-disable >"$root/openbox.log" 2>&1 &
wm=$!
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    kill "$wm" "$xvfb" 2>/dev/null
    wait 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.05; done

# Waits up to 10 s for a window whose name matches; prints its id.
window() {
    local id
    for _ in $(seq 200); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.05
    done
    return 1
}
gone() {  # waits up to 10 s until no visible window matches
    for _ in $(seq 200); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.05
    done
    return 1
}
# The outer place and size of a window as the window manager has it: x y w h.
frame_of() {
    local x y w h l r t b
    eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/{print "x="$4} /Absolute upper-left Y/{print "y="$4} /Width:/{print "w="$2} /Height:/{print "h="$2}')"
    read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}
# Waits until a window stands still (the same place and size twice, 0.3 s apart).
settle() {
    local last now
    last=$(client_of "$1" 2>/dev/null)
    for _ in $(seq 30); do
        sleep 0.3
        now=$(client_of "$1" 2>/dev/null)
        [ "$now" = "$last" ] && return 0
        last=$now
    done
}
# Waits up to 20 s for an image window other than $1 (the board reopens and makes new
# ones); prints its id.
new_image() {
    local id
    for _ in $(seq 400); do
        id=$(xdotool search --onlyvisible --name "^Image 0$" 2>/dev/null | grep -v "^$1\$" | tail -1)
        [ -n "$id" ] && { sleep 0.6; settle "$id"; echo "$id"; return 0; }
        sleep 0.05
    done
    return 1
}
client_of() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'; }

start() {
    "$program" >>"$root/program.log" 2>&1 &
    app=$!
    main=$(window "^Grabber configuration") || { fail "no main window"; return 1; }
    sleep 0.6  # the window is put where it belongs
    settle "$main"
}
quit() {
    wmctrl -i -c "$main"
    for _ in $(seq 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$app" 2>/dev/null && { fail "the program did not end"; kill "$app"; }
    wait "$app" 2>/dev/null
    local status=$?
    checks=$((checks + 1))
    [ $status = 0 ] || fail "the program ended with status $status"
    app=
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.2; }

# ---- the main window keeps its place and size over five restarts -----------------------
start || exit 1
check "first start: the default place and size" "50 50 470 360" "$(frame_of "$main")"
xdotool windowmove --sync "$main" 200 150
sleep 0.5
wanted=$(frame_of "$main")
check "moved" "200 150" "$(echo $wanted | cut -d' ' -f1-2)"
quit
for run in 1 2 3 4 5; do
    start || exit 1
    check "restart $run: main window" "$wanted" "$(frame_of "$main")"
    [ $run = 5 ] || quit
done
shot main

# ---- image windows come back where the user put them -------------------------------------
# The board entry, then Return in the camera dialog.
click "$main" 200 89
camera=$(window "^Select a camera$") || fail "no camera dialog"
xdotool windowactivate --sync "$camera" 2>/dev/null; xdotool key Return
gone "^Select a camera$" || fail "Return did not press OK in the camera dialog"
image=$(window "^Image 0$") || { fail "no image window"; exit 1; }
image=$(new_image "$image") || { fail "no second image window"; exit 1; }  # opened once more
xdotool windowmove --sync "$image" 640 120
xdotool windowsize --sync "$image" 420 330
sleep 0.5
placed=$(client_of "$image")

hardware() {
    click "$main" 145 45
    dialog=$(window "^Hardware Settings$") || { fail "no hardware dialog"; return 1; }
    sleep 0.5
}
# Apply a change, then Cancel: the board goes back to its setting and reopens.
hardware && {
    click "$dialog" 170 110
    xdotool key ctrl+a; xdotool type 2000
    click "$dialog" 400 430
    sleep 1
    click "$dialog" 200 430
}
image=$(new_image "$image") || fail "Cancel did not reopen the board"
check "image window after Cancel" "$placed" "$(client_of "$image")"
# New (the tool bar's first button); "Save changes ?" is not asked: Cancel left nothing.
click "$main" 20 45
image=$(new_image "$image") || fail "New did not reopen the board"
check "image window after New" "$placed" "$(client_of "$image")"
shot image

# ---- values that do not fit: Apply and OK tell the user --------------------------------
hardware && {
    shot hardware
    # The clock field has the focus: a value beyond the camera's range, then Apply at once.
    xdotool key ctrl+a; xdotool type 45
    click "$dialog" 400 430
    box=$(window "^Invalid value$") && shot range_message || fail "Apply: no range message"
    [ -n "$box" ] && { xdotool key Return; gone "^Invalid value$"; }
    # An exposure time beyond 32 bits, then OK at once.
    click "$dialog" 170 110
    xdotool key ctrl+a; xdotool type 99999999999
    click "$dialog" 110 430
    box=$(window "^Invalid value$") || fail "OK: no range message"
    [ -n "$box" ] && { xdotool key Return; gone "^Invalid value$"; }
    check "the dialog stays open after the refused OK" 1 \
        "$(xdotool search --onlyvisible --name '^Hardware Settings$' | wc -l)"
    # The clock again, and Tab: the message comes when the focus leaves.
    click "$dialog" 170 80
    xdotool key ctrl+a; xdotool type 45; xdotool key Tab
    box=$(window "^Invalid value$") || fail "Tab: no range message"
    [ -n "$box" ] && { xdotool key Return; gone "^Invalid value$"; }
    click "$dialog" 200 430  # Cancel
    gone "^Hardware Settings$" || fail "Cancel did not close the dialog"
}

# ---- Settings by the keyboard: the arrow to Live, Space, Return presses Ok ---------------
click "$main" 183 45
dialog=$(window "^Settings$") && {
    xdotool windowactivate --sync "$dialog" 2>/dev/null
    xdotool key Down space Return
    gone "^Settings$" || { fail "Return did not press Ok in the Settings dialog"; click "$dialog" 140 120; }
} || fail "no Settings dialog"
shot settings

# ---- the viewer: zoom by keys and the wheel ----------------------------------------------
# The grey values of 48 screen pixels of a row of the image window, and the lengths of
# the runs of equal value between the first and the last change: at zoom z every image
# pixel of the camera's ramp is a run of z screen pixels.
runs() {
    timeout 20 import -window "$image" "$root/row.png" 2>/dev/null
    convert "$root/row.png" -crop 48x1+60+150 +repage -colorspace gray -depth 8 txt:- |
        awk -F'[()]' 'NR > 1 { v = $2 + 0; if (NR > 2 && v != last) { if (start) printf "%d ", n; start = 1; n = 0 } n++; last = v }'
}
click "$main" 271 45  # Snap
sleep 1
xdotool windowactivate --sync "$image"
xdotool key 1
sleep 0.5
check "1:1: one screen pixel per image pixel" "1 1 1 1 1" "$(runs | cut -d' ' -f1-5)"
xdotool key plus
sleep 0.5
check "+: two screen pixels per image pixel" "2 2 2 2 2" "$(runs | cut -d' ' -f1-5)"
xdotool mousemove --window "$image" 200 150 click 4  # the wheel, away from the user
sleep 0.5
check "the wheel: four" "4 4 4 4 4" "$(runs | cut -d' ' -f1-5)"
shot zoom
xdotool key f
sleep 0.5
shot fit
xdotool key 1

# ---- and after a restart -----------------------------------------------------------------
quit
start || exit 1
click "$main" 200 89
camera=$(window "^Select a camera$") && xdotool windowactivate --sync "$camera" 2>/dev/null; xdotool key Return
image=$(window "^Image 0$") && image=$(new_image "$image") || fail "no image window after a restart"
check "image window after a restart" "$placed" "$(client_of "$image")"
check "main window after a restart" "$wanted" "$(frame_of "$main")"
check "the acquisition mode chosen by the keyboard after a restart" "AcquisitionMode=1" \
    "$(grep -rho '^AcquisitionMode=[0-9]*' "$HOME" 2>/dev/null | head -1)"
shot restart
quit

# The toolkit had nothing to complain about (tool bar, scroll bars, menus).
checks=$((checks + 1))
if grep -q -E -- "-(CRITICAL|WARNING) \*\*" "$root/program.log"; then
    fail "toolkit warnings: $(grep -m2 -E -- "-(CRITICAL|WARNING) \*\*" "$root/program.log")"
fi
echo "wm_test: $((checks - failures)) passed, $failures failed"
[ $failures = 0 ]
