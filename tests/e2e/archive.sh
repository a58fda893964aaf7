#!/usr/bin/env bash
# Three files, one of them empty, packed into one archive as a person would, with a trip back to the menu
# in the middle; the key copied from the screen; the archive split back under new names, byte for byte.
source "$(dirname "$0")/lib.bash"
command -v xclip >/dev/null || { echo "xclip missing: skipped"; exit 77; }

cd "$WORK"
cp "$(dirname "$PROGRAM")/md5" md5
password=${TARVELIN_PASSWORD:-1234}
head -c 2500000 /dev/urandom >one.bin
: >two.bin
head -c 777 /dev/urandom >three.bin

start_program
menu=$(wait_for_window "Tarvelin 2.2")
click "$menu" 148 208
screen=$(wait_for_window "enrypt archive")
unlock "$screen" "$password"
type_into "$screen" 135 157 "$WORK/one.bin"
type_into "$screen" 135 228 "$WORK/archive.bin"
type_into "$screen" 159 260 "9"
click "$screen" 152 307
wait_for_size archive.bin $((2500000 + 5))
sleep 0.3
screenshot first-member

# Back to the menu and in again: the same open archive goes on.
click "$screen" 235 369
menu=$(wait_for_window "Tarvelin 2.2")
click "$menu" 148 208
screen=$(wait_for_window "enrypt archive")
click "$screen" 151 178
type_into "$screen" 135 157 "$WORK/two.bin"
click "$screen" 152 306
wait_for_size archive.bin $((2500000 + 10))
sleep 0.3
click "$screen" 151 178
type_into "$screen" 135 157 "$WORK/three.bin"
click "$screen" 152 306
wait_for_size archive.bin $((2500000 + 777 + 15))
sleep 0.3
click "$screen" 151 266
sleep 0.3
screenshot key-shown
click "$screen" 131 186
key=$(timeout 5 xclip -o -selection clipboard)
[[ "$key" =~ ^[01]{9}$ ]] || fail "clipboard holds \"$key\", not a key of 9"
click "$screen" 235 369

menu=$(wait_for_window "Tarvelin 2.2")
click "$menu" 148 248
screen=$(wait_for_window "decrypt archive")
unlock "$screen" "$password"
type_into "$screen" 135 172 "$WORK/archive.bin"
click "$screen" 152 265
sleep 0.5
screenshot scanned
type_into "$screen" 232 300 "$key"
n=0
for name in first second third; do
    n=$((n + 1))
    type_into "$screen" 216 205 "$WORK/$name.out"
    click "$screen" 150 240
    sleep 0.5
done
screenshot finished
cmp one.bin first.out || fail "member 1 differs"
cmp two.bin second.out || fail "member 2 differs"
cmp three.bin third.out || fail "member 3 differs"
echo "1 passed, 0 failed"
