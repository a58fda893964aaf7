#!/usr/bin/env bash
# Under a window manager (metacity, or TARVELIN_WINDOW_MANAGER=openbox), where frames and placement
# are real: every screen opens exactly where the menu stood, and Back, Escape or the manager's close
# key bring the menu back there, even after the screen was dragged elsewhere by its title bar. The destination's folder button opens a save dialog: a new
# name fills the field and encrypting writes that file; an existing name asks before replacing, and
# "no" leaves both the file and the field as they were.
source "$(dirname "$0")/../lib/xdotool.bash"

# The ids of the windows the program shows.
program_windows() {
    xdotool search --onlyvisible --pid "$PID" 2>/dev/null | sort || true
}

# Whether the program shows $1 windows; sets SHOWN to their ids.
shows_windows() {
    SHOWN=$(program_windows)
    [ "$(grep -c . <<<"$SHOWN")" -eq "$1" ]
}

# Waits until the program shows $1 windows.
wait_for_window_count() {
    poll_until shows_windows "$1" || fail "the program never showed $1 windows"
}

# Whether window $1 stands somewhere else than $2 ("X Y").
moved_from() {
    [ "$(window_place "$1")" != "$2" ]
}

cd "$WORK"
cp "$(dirname "$PROGRAM")/md5" md5
start_window_manager "${TARVELIN_WINDOW_MANAGER:-metacity}"
start_program
menu=$(wait_for_window "$MENU")
wait_until_framed "$menu"
xdotool windowmove --sync "$menu" 56 137
# The manager has placed the frame once it has nothing left to do.
wait_until_drawn
home=$(window_place "$menu")
screenshot "framed-menu-${TARVELIN_WINDOW_MANAGER:-metacity}"

# Each screen: menu button, title, Back. The modal ones run a loop of their own and must still land
# in the menu's place.
screens=("Button1|enrypt file|Button2" "Button2|decrypt file|Button2" "Button6|enrypt archive|Button2"
         "Button7|decrypt archive|Button2" "Button5|Change password|Button2" "Button3|about|Button1")
for entry in "${screens[@]}"; do
    IFS='|' read -r opener title back <<<"$entry"
    screen=$(open_screen "$opener" "$title")
    [ "$(window_place "$screen")" = "$home" ] || fail "\"$title\" opened at $(window_place "$screen"), menu at $home"
    [ -z "$(visible_windows "$MENU")" ] || fail "menu still shown beside \"$title\""
    click "$screen" "$back"
    wait_until_no_window "$title"
    menu=$(wait_for_window "$MENU")
    [ "$(window_place "$menu")" = "$home" ] || fail "after \"$title\" the menu came back at $(window_place "$menu"), not $home"
done

# A screen dragged by its title bar elsewhere, then left by Back, by Escape, by the close key: the menu
# comes back where it stood, not where the screen went.
for leave in click escape close; do
    screen=$(open_screen Button2 "decrypt file")
    read -r x y <<<"$(window_place "$screen")"
    xdotool mousemove $((x + 150)) $((y - 10)) sleep 0.1 mousedown 1 sleep 0.1 \
        mousemove $((x + 400)) $((y + 190)) sleep 0.1 mousemove $((x + 450)) $((y + 240)) sleep 0.1 mouseup 1
    poll_until moved_from "$screen" "$home" || fail "dragging the screen did not move it"
    # The manager has let the pointer and the keyboard go once it is done with the drag.
    wait_until_drawn
    case $leave in
        click) click "$screen" Button2 ;;
        escape) press_key "$screen" Escape ;;
        close) press_key "$screen" alt+F4 ;;
    esac
    wait_until_no_window "decrypt file"
    menu=$(wait_for_window "$MENU")
    [ "$(window_place "$menu")" = "$home" ] || fail "left by $leave, the screen put the menu at $(window_place "$menu"), not $home"
done

# The save dialog for the encrypted file, titled with the field's caption.
head -c 5000 /dev/urandom >plain.txt
head -c 3000 /dev/urandom >keep.bin
kept=$(md5sum <keep.bin)
screen=$(open_screen Button1 "enrypt file")
unlock "$screen" "$PASSWORD"
windows=$(program_windows | grep -c .)
click "$screen" BitBtn2
dialog=$(wait_for_window "Выберите зашифрованный файл")
press_key "$dialog" ctrl+a
xdotool type --delay 5 "$WORK/new.bin"
wait_for_typed "$dialog" "" "$WORK/new.bin" "the name typed into the save dialog"
press_key "$dialog" Return
wait_until_no_window "Выберите зашифрованный файл"
wait_for_text "$screen" Edit4 "$WORK/new.bin" "the name chosen in the save dialog"

# An existing file: GTK asks before replacing it; "no" (Escape) goes back to the dialog, and leaving
# that changes nothing.
click "$screen" BitBtn2
dialog=$(wait_for_window "Выберите зашифрованный файл")
press_key "$dialog" ctrl+a
xdotool type --delay 5 "keep.bin"
wait_for_typed "$dialog" "" "keep.bin" "the name typed into the save dialog"
before=$(program_windows)
press_key "$dialog" Return
wait_for_window_count $((windows + 2))
question=$(comm -13 <(echo "$before") <(echo "$SHOWN"))
press_key "$question" Escape
wait_for_window_count $((windows + 1))
dialog=$(wait_for_window "Выберите зашифрованный файл")
press_key "$dialog" Escape
wait_until_no_window "Выберите зашифрованный файл"
[ "$(md5sum <keep.bin)" = "$kept" ] || fail "declining to replace changed keep.bin"

type_into "$screen" Edit2 "$WORK/plain.txt"
# The keys just typed came after the dialog's last answer: whatever that answer did to the screen is done.
edit4=$(read_text "$screen" Edit4)
[ "$edit4" = "$WORK/new.bin" ] || fail "declining to replace changed the field to \"$edit4\""
press_until_size "$screen" Button3 "$WORK/new.bin" 5000
wait_for_text "$screen" Edit6 "Успешно" "encrypting into the chosen file"
cmp -s plain.txt new.bin && fail "new.bin holds the plain text"
[ "$(md5sum <keep.bin)" = "$kept" ] || fail "encrypting changed keep.bin"
echo "1 passed, 0 failed"
