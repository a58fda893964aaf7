#!/usr/bin/env bash
# The menu window as a person meets it: its size, a screen opened and left again, the captions that do
# nothing, and the exit picture ending the program with status 0.
source "$(dirname "$0")/../lib/xdotool.bash"

cd "$WORK"
start_program
menu=$(wait_for_window "$MENU")
eval "$(xdotool getwindowgeometry --shell "$menu")"
if [ "$WIDTH" -ne 300 ] || [ "$HEIGHT" -ne 400 ]; then fail "menu window is ${WIDTH}x$HEIGHT"; fi
screenshot menu

# Enter on the focused first button opens the encrypt screen in the menu's place; its Back returns.
press_key "$menu" Return
screen=$(wait_for_window "enrypt file")
[ -z "$(visible_windows "$MENU")" ] || fail "menu still shown beside the screen"
screenshot encrypt-screen
click "$screen" Button2
wait_for_window "$MENU" >/dev/null
wait_until_no_window "enrypt file"

# The modal about screen, opened by a click.
screen=$(open_screen Button3 "about")
click "$screen" Button1
menu=$(wait_for_window "$MENU")

# The captions beside the pictures ("Выход", "Перезапуск") do not react: the about screen opened after
# them (the menu takes clicks in the order sent) finds the same program with its menu.
click "$menu" Label2
click "$menu" Label1
screen=$(open_screen Button3 "about")
window_of "$screen"
[ "$WINDOW_PID" = "$PID" ] || fail "the about screen is shown by process $WINDOW_PID, not $PID"
click "$screen" Button1
menu=$(wait_for_window "$MENU")

click "$menu" Image3
expect_exit_status "$PID" 0
echo "1 passed, 0 failed"
