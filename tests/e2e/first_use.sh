#!/usr/bin/env bash
# A person's first use, in a home with nothing in it yet: on every screen that asks the password, what is
# typed as soon as the screen opens goes into the password box (Enter then opens the screen); and the
# first file chosen in a file dialog is taken without a word on standard error, GTK's list of recently
# used files made in a private data folder as the XDG base directory rules want it.
source "$(dirname "$0")/../lib/xdotool.bash"

cd "$WORK"
cp "$(dirname "$PROGRAM")/md5" md5
head -c 1000 /dev/urandom >data.bin
home=$WORK/home
mkdir "$home"
unset XDG_DATA_HOME XDG_CONFIG_HOME
HOME=$home start_program

# Each gated screen: opened from the menu, the password typed at once and Enter pressed. A password that
# went anywhere but the box leaves the screen locked; an opened screen has let its "Ok" go and shows a
# different picture.
for entry in "Button1:enrypt file" "Button2:decrypt file" "Button5:Change password" \
    "Button6:enrypt archive" "Button7:decrypt archive"; do
    button=${entry%%:*}
    title=${entry#*:}
    screen=$(open_screen "$button" "$title")
    wait_until_drawn
    window_shot "$screen" "$WORK/locked.png"
    xdotool windowfocus --sync "$screen" 2>/dev/null || xdotool windowfocus "$screen"
    xdotool type --delay 5 "$PASSWORD"
    xdotool key Return
    wait_until_hidden "$screen" Button1 "\"$title\": the password typed as it opened did not open it"
    wait_until_drawn
    window_shot "$screen" "$WORK/typed.png"
    changed=$(pixels_differing "$WORK/locked.png" "$WORK/typed.png")
    [ "$changed" -gt 2000 ] || fail "\"$title\": the opened screen looks as it did locked ($changed pixels changed)"
    [ "$title" = "decrypt file" ] && screenshot typed-at-once
    click "$screen" Button2
    wait_until_no_window "$title"
done

# The first file dialog: a file named in it and taken, on the encrypt screen opened above.
screen=$(open_screen Button1 "enrypt file")
click "$screen" BitBtn1
dialog=$(wait_for_window "Выберите исходный файл")
xdotool windowfocus --sync "$dialog" 2>/dev/null || xdotool windowfocus "$dialog"
# A "/" typed opens the dialog's location field, which takes the whole name.
xdotool type --delay 5 "$WORK/data.bin"
wait_for_typed "$dialog" "" "$WORK/data.bin" "the name typed into the file dialog"
xdotool key Return
wait_until_no_window "Выберите исходный файл"
wait_for_text "$screen" Edit2 "$WORK/data.bin" "the file chosen in the dialog"
# GTK writes its list a moment after the choice.
recent="$home/.local/share/recently-used.xbel"
listed() { grep -q 'data.bin' "$recent" 2>/dev/null; }
poll_until listed || fail "the chosen file is not in the list of recently used files"
click "$screen" Button2
wait_for_window "$MENU" >/dev/null
kill "$PID"
wait "$PID" 2>/dev/null || true

[ ! -s "$WORK/program.log" ] || fail "the program wrote: $(head -c 600 "$WORK/program.log")"
for folder in "$home/.local" "$home/.local/share"; do
    [ -d "$folder" ] || fail "${folder#"$home/"} was not made"
    [ "$(stat -c %a "$folder")" = 700 ] || fail "${folder#"$home/"} has mode $(stat -c %a "$folder")"
done
echo "1 passed, 0 failed"
