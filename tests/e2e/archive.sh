#!/usr/bin/env bash
# Three files, one of them empty, packed into one archive as a person would, with a trip back to the menu
# in the middle, where the exit picture first asks about the key not yet shown and goes back to the
# archive; the key copied from the screen; the archive split back under new names, byte for byte; then
# the exit picture ends the program without a question.
source "$(dirname "$0")/../lib/xdotool.bash"
command -v xclip >/dev/null || { echo "xclip missing: skipped"; exit 77; }

cd "$WORK"
cp "$(dirname "$PROGRAM")/md5" md5
head -c 2500000 /dev/urandom >one.bin
: >two.bin
head -c 777 /dev/urandom >three.bin

# Adds file $1 to the open archive with "Добавить файл в архив"; the archive must come to $2 bytes.
add_member() {
    click "$screen" BitBtn1
    type_into "$screen" Edit2 "$WORK/$1"
    press_until_size "$screen" Button4 archive.bin "$2"
}

start_program
screen=$(open_screen Button6 "enrypt archive")
unlock "$screen" "$PASSWORD"
fill_encrypt_archive "$screen" "$WORK/one.bin" "$WORK/archive.bin" 9
press_until_size "$screen" Button3 archive.bin $((2500000 + 5))
screenshot first-member

# Back to the menu, where the exit picture asks first; its default answer leads back into the same open
# archive, which goes on.
click "$screen" Button2
menu=$(wait_for_window "$MENU")
click "$menu" Image3
question=$(wait_for_window "Tarvelin")
screenshot key-question
expect_running "$PID"
press_key "$question" Return
wait_until_no_window "Tarvelin"
screen=$(wait_for_window "enrypt archive")
[ -z "$(visible_windows "$MENU")" ] || fail "menu still shown beside the archive screen"
add_member two.bin $((2500000 + 5 + 5))
add_member three.bin $((2500000 + 5 + 5 + 777 + 5))
click "$screen" BitBtn4
shown=$(wait_for_match "$screen" Edit2 '[01]{9}' "the key shown by \"Закончить шифрование\"")
screenshot key-shown
key=$(copy_key "$screen")
[ "$key" = "$shown" ] || fail "clipboard holds \"$key\", the screen shows \"$shown\""
click "$screen" Button2

screen=$(open_screen Button7 "decrypt archive")
unlock "$screen" "$PASSWORD"
scan_archive "$screen" "$WORK/archive.bin"
screenshot scanned
type_into "$screen" Edit7 "$key"
extract_members "$screen" first.out second.out third.out
screenshot finished
cmp one.bin first.out || fail "member 1 differs"
cmp two.bin second.out || fail "member 2 differs"
cmp three.bin third.out || fail "member 3 differs"

# The key has been shown: exit asks nothing.
click "$screen" Button2
menu=$(wait_for_window "$MENU")
click "$menu" Image3
expect_exit_status "$PID" 0
echo "1 passed, 0 failed"
