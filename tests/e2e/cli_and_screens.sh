#!/usr/bin/env bash
# The command line and the screens write the same formats: a file the encrypt screen scrambled is
# restored by tarvelin-cli with the key copied from the screen, and an archive tarvelin-cli packed is
# split by the decrypt-archive screen with the key the command printed, byte for byte both ways.
source "$(dirname "$0")/../lib/xdotool.bash"
command -v xclip >/dev/null || { echo "xclip missing: skipped"; exit 77; }
CLI=$(dirname "$PROGRAM")/tarvelin-cli
[ -x "$CLI" ] || fail "no tarvelin-cli beside $PROGRAM"

cd "$WORK"
cp "$(dirname "$PROGRAM")/md5" md5
printf '%s\n' "$PASSWORD" >password
head -c 2000000 /dev/urandom >original.bin
head -c 1500000 /dev/urandom >one.bin
head -c 4321 /dev/urandom >two.bin

start_program

# Screens to the command line.
screen=$(open_screen Button1 "enrypt file")
unlock "$screen" "$PASSWORD"
encrypt_file "$screen" "$WORK/original.bin" "$WORK/secret.bin" 2000000
key=$(copy_key "$screen")
[[ "$key" =~ ^[01]{6}$ ]] || fail "clipboard holds \"$key\", not a key"
click "$screen" Button2
"$CLI" decrypt secret.bin restored.bin --key "$key" --password-file password --quiet ||
    fail "tarvelin-cli decrypt ended with status $?"
cmp original.bin restored.bin || fail "tarvelin-cli restored something else from the screen's file"

# The command line to the screens.
archive_key=$("$CLI" pack archive.bin one.bin two.bin --key-length 11 --password-file password --quiet) ||
    fail "tarvelin-cli pack ended with status $?"
[[ "$archive_key" =~ ^[01]{11}$ ]] || fail "tarvelin-cli pack printed \"$archive_key\", not a key of 11"
screen=$(open_screen Button7 "decrypt archive")
unlock "$screen" "$PASSWORD"
scan_archive "$screen" "$WORK/archive.bin"
type_into "$screen" Edit7 "$archive_key"
extract_members "$screen" first.out second.out
screenshot split
cmp one.bin first.out || fail "member 1 differs"
cmp two.bin second.out || fail "member 2 differs"
echo "1 passed, 0 failed"
