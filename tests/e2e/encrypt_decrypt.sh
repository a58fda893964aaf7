#!/usr/bin/env bash
# A file encrypted and decrypted as a person would: password typed, paths typed, the key copied from the
# encrypt screen, read from the clipboard outside the program and typed into the decrypt screen; the
# restored file equals the original. A restarted copy accepts the same password file.
source "$(dirname "$0")/lib.bash"
command -v xclip >/dev/null || { echo "xclip missing: skipped"; exit 77; }

cd "$WORK"
cp "$(dirname "$PROGRAM")/md5" md5
head -c 3000000 /dev/urandom >original.bin
size=$(stat -c %s original.bin)
record=$(cat md5)
password=${TARVELIN_PASSWORD:-1234}

start_program
menu=$(wait_for_window "Tarvelin 2.2")
click "$menu" 148 127
screen=$(wait_for_window "enrypt file")
unlock "$screen" "$password"
type_into "$screen" 150 172 "$WORK/original.bin"
type_into "$screen" 150 298 "$WORK/secret.bin"
click "$screen" 87 344
wait_for_size secret.bin "$size"
sleep 0.5
cmp -s original.bin secret.bin && fail "the encrypted file equals the original"
screenshot encrypted
click "$screen" 57 354
key=$(timeout 5 xclip -o -selection clipboard)
[[ "$key" =~ ^[01]{6}$ ]] || fail "clipboard holds \"$key\", not a key"
click "$screen" 235 371

menu=$(wait_for_window "Tarvelin 2.2")
click "$menu" 148 168
screen=$(wait_for_window "decrypt file")
unlock "$screen" "$password"
type_into "$screen" 150 172 "$WORK/secret.bin"
type_into "$screen" 248 220 "$key"
type_into "$screen" 150 298 "$WORK/restored.bin"
click "$screen" 87 344
wait_for_size restored.bin "$size"
sleep 0.5
screenshot decrypted
cmp original.bin restored.bin || fail "the restored file differs from the original"
click "$screen" 235 371

# A restarted copy works from the same folder and the same password file.
menu=$(wait_for_window "Tarvelin 2.2")
click "$menu" 121 365
expect_exit_status "$PID" 0
menu=$(wait_for_window "Tarvelin 2.2")
[ "$(cat md5)" = "$record" ] || fail "the password file changed"
click "$menu" 148 168
screen=$(wait_for_window "decrypt file")
unlock "$screen" "$password"
type_into "$screen" 150 172 "$WORK/secret.bin"
type_into "$screen" 248 220 "$key"
type_into "$screen" 150 298 "$WORK/again.bin"
click "$screen" 87 344
wait_for_size again.bin "$size"
sleep 0.5
cmp original.bin again.bin || fail "the restarted copy restored a different file"
echo "1 passed, 0 failed"
