#!/usr/bin/env bash
# The password changed as a person would: the encrypt screen then refuses the old password and accepts
# the new one. Changing it to the same text again after a restart writes the very same file.
source "$(dirname "$0")/../lib/xdotool.bash"

cd "$WORK"
cp "$(dirname "$PROGRAM")/md5" md5
old=$PASSWORD
new=s3cret
head -c 100000 /dev/urandom >data.bin

change_password() {  # old new
    local screen
    screen=$(open_screen Button5 "Change password")
    unlock "$screen" "$1"
    # The same box, emptied, now takes the new password, and "Применить" stands where "Ok" was.
    xdotool type --delay 5 "$2"
    wait_for_typed "$screen" Edit1 "$2" "the new password typed into the emptied box"
    click "$screen" Button3
    wait_until_shown "$screen" Label4 "the password was not changed"
    screenshot changed
    click "$screen" Button2
}

start_program
change_password "$old" "$new"
record=$(cat md5)
digest=$(printf '%s' "$new" | md5sum | cut -c1-32)
[[ "$record" =~ ^${digest}[a-z]{3}$ ]] || fail "md5 holds \"$record\""
[ "$(stat -c %s md5)" -eq 35 ] || fail "md5 is not 35 bytes"

screen=$(open_screen Button1 "enrypt file")
try_password "$screen" "$old"
# Still locked: where the encrypt button would be there is nothing to press, and the password box is
# still there for the next try. (The screen takes the clicks and keys in the order sent: once the box
# holds the next try, the clicks before it are handled.)
click_place "$screen" Button3
type_into "$screen" Edit1 "$new"
expect_hidden "$screen" Edit2 "the old password opened the screen"
[ ! -e out.bin ] || fail "the old password opened the screen"
click "$screen" Button1
wait_until_hidden "$screen" Button1 "the new password did not open the screen"
encrypt_file "$screen" "$WORK/data.bin" "$WORK/out.bin" 100000
click "$screen" Button2

# After a restart the generator starts afresh: the same change writes the same filler letters.
menu=$(wait_for_window "$MENU")
click "$menu" Image2
expect_exit_status "$PID" 0
change_password "$new" "$new"
[ "$(cat md5)" = "$record" ] || fail "second change wrote \"$(cat md5)\", first \"$record\""
files=$(find . -mindepth 1 -maxdepth 1 -printf '%P\n' | sort | tr '\n' ' ')
[ "$files" = "data.bin md5 out.bin program.log " ] || fail "stray files: $files"
echo "1 passed, 0 failed"
