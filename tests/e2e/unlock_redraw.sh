#!/usr/bin/env bash
# Under a window manager that frames and composites (metacity), the encrypt-file screen unlocked right
# after a fresh start is drawn whole: ten fresh starts, and each unlocked screen as it stands equals
# the same screen drawn anew after it was hidden and shown again. A screen left half drawn (the password
# caption under the first field, the first row missing, captions cut at the left) differs in thousands
# of pixels; the blinking text cursor in at most a few dozen.
source "$(dirname "$0")/../lib/xdotool.bash"
command -v import >/dev/null || { echo "imagemagick missing: skipped"; exit 77; }

STARTS=${TARVELIN_STARTS:-10}
# The text cursor of the focused field may be on in one picture and off in the other.
CURSOR_PIXELS=60

cd "$WORK"
cp "$(dirname "$PROGRAM")/md5" md5
start_window_manager metacity
failed=0
for ((start = 1; start <= STARTS; start++)); do
    start_program
    screen=$(open_screen Button1 "enrypt file")
    [ "$start" -gt 1 ] || { wait_until_drawn; window_shot "$screen" "$WORK/locked.png"; }
    unlock "$screen" "$PASSWORD"
    wait_until_drawn
    window_shot "$screen" "$WORK/as-left.png"
    # Hidden and shown again: every control draws itself anew.
    xdotool windowminimize --sync "$screen"
    xdotool windowactivate --sync "$screen" 2>/dev/null
    wait_until_drawn
    window_shot "$screen" "$WORK/redrawn.png"
    [ "$(pixels_differing "$WORK/locked.png" "$WORK/redrawn.png")" -gt 5000 ] ||
        fail "start $start: the screen did not open"
    differing=$(pixels_differing "$WORK/as-left.png" "$WORK/redrawn.png")
    if [ "$differing" -gt "$CURSOR_PIXELS" ]; then
        echo "start $start: the unlocked screen differs from its full redraw in $differing pixels" >&2
        cp "$WORK/as-left.png" "$ARTEFACTS/$TEST_NAME-$start-as-left.png"
        cp "$WORK/redrawn.png" "$ARTEFACTS/$TEST_NAME-$start-redrawn.png"
        failed=$((failed + 1))
    fi
    kill "$PID"
    wait "$PID" 2>/dev/null || true
    wait_until_no_window "enrypt file"
done
[ "$failed" -eq 0 ] || fail "$failed of $STARTS unlocked screens were left half drawn"
echo "1 passed, 0 failed"
