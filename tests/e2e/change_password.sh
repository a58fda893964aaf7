#!/usr/bin/env bash
# The password changed as a person would: the encrypt screen then refuses the old password and accepts
# the new one. Changing it to the same text again after a restart writes the very same file.
source "$(dirname "$0")/lib.bash"

cd "$WORK"
cp "$(dirname "$PROGRAM")/md5" md5
old=${TARVELIN_PASSWORD:-1234}
new=s3cret
head -c 100000 /dev/urandom >data.bin

change_password() {  # old new
    local menu screen
    menu=$(wait_for_window "Tarvelin 2.2")
    click "$menu" 148 288
    screen=$(wait_for_window "Change password")
    unlock "$screen" "$1"
    xdotool type --delay 5 "$2"
    click "$screen" 158 243
    sleep 0.3
    screenshot changed
    click "$screen" 235 369
}

start_program
change_password "$old" "$new"
record=$(cat md5)
digest=$(printf '%s' "$new" | md5sum | cut -c1-32)
[[ "$record" =~ ^${digest}[a-z]{3}$ ]] || fail "md5 holds \"$record\""
[ "$(stat -c %s md5)" -eq 35 ] || fail "md5 is not 35 bytes"

menu=$(wait_for_window "Tarvelin 2.2")
click "$menu" 148 127
screen=$(wait_for_window "enrypt file")
unlock "$screen" "$old"
# Still locked: where the encrypt button would be there is nothing to press.
click "$screen" 87 344
sleep 0.3
[ ! -e out.bin ] || fail "the old password opened the screen"
unlock "$screen" "$new"
type_into "$screen" 150 172 "$WORK/data.bin"
type_into "$screen" 150 298 "$WORK/out.bin"
click "$screen" 87 344
wait_for_size out.bin 100000
click "$screen" 235 371

# After a restart the generator starts afresh: the same change writes the same filler letters.
menu=$(wait_for_window "Tarvelin 2.2")
click "$menu" 121 365
expect_exit_status "$PID" 0
change_password "$new" "$new"
[ "$(cat md5)" = "$record" ] || fail "second change wrote \"$(cat md5)\", first \"$record\""
[ "$(ls -A | sort | tr '\n' ' ')" = "data.bin md5 out.bin program.log " ] || fail "stray files: $(ls -A)"
echo "1 passed, 0 failed"
