#!/usr/bin/env bash
# The menu window as a person meets it: its size, a screen opened and left again, the captions that do
# nothing, and the exit picture ending the program with status 0.
source "$(dirname "$0")/lib.bash"

cd "$WORK"
start_program
menu=$(wait_for_window "Tarvelin 2.2")
eval "$(xdotool getwindowgeometry --shell "$menu")"
[ "$WIDTH" -eq 300 ] && [ "$HEIGHT" -eq 400 ] || fail "menu window is ${WIDTH}x$HEIGHT"
screenshot menu

# Enter on the focused first button opens the encrypt screen in the menu's place; its Back returns.
press_key "$menu" Return
screen=$(wait_for_window "enrypt file")
[ -z "$(visible_windows "Tarvelin 2.2")" ] || fail "menu still shown beside the screen"
screenshot encrypt-screen
click "$screen" 235 371
menu=$(wait_for_window "Tarvelin 2.2")
wait_until_no_window "enrypt file"

# The modal about screen, opened by a click.
click "$menu" 148 326
screen=$(wait_for_window "about")
click "$screen" 221 346
menu=$(wait_for_window "Tarvelin 2.2")

# The captions beside the pictures do not react.
click "$menu" 225 366
click "$menu" 50 366
sleep 0.5
expect_running "$PID"
[ "$(pgrep -c -f "^$PROGRAM\$")" -ge 1 ] || fail "program gone"
menu=$(wait_for_window "Tarvelin 2.2")

click "$menu" 176 365
expect_exit_status "$PID" 0
echo "1 passed, 0 failed"
