#!/usr/bin/env bash
# A file encrypted and decrypted as a person would: password typed, paths typed, the key copied from the
# encrypt screen, read from the clipboard outside the program and typed into the decrypt screen; the
# restored file equals the original. A restarted copy accepts the same password file.
source "$(dirname "$0")/../lib/xdotool.bash"
command -v xclip >/dev/null || { echo "xclip missing: skipped"; exit 77; }

cd "$WORK"
cp "$(dirname "$PROGRAM")/md5" md5
head -c 3000000 /dev/urandom >original.bin
size=$(stat -c %s original.bin)
record=$(cat md5)

# Decrypts secret.bin with the key into file $1 from the menu and compares it with the original.
decrypt_to() {
    local screen
    screen=$(open_screen Button2 "decrypt file")
    unlock "$screen" "$PASSWORD"
    fill_decrypt_file "$screen" "$WORK/secret.bin" "$WORK/$1" "$key"
    press_until_size "$screen" Button3 "$1" "$size"
    screenshot "decrypted-${1%.bin}"
    cmp original.bin "$1" || fail "$1 differs from the original"
    click "$screen" Button2
}

start_program
screen=$(open_screen Button1 "enrypt file")
unlock "$screen" "$PASSWORD"
encrypt_file "$screen" "$WORK/original.bin" "$WORK/secret.bin" "$size"
cmp -s original.bin secret.bin && fail "the encrypted file equals the original"
screenshot encrypted
key=$(copy_key "$screen")
[[ "$key" =~ ^[01]{6}$ ]] || fail "clipboard holds \"$key\", not a key"
click "$screen" Button2
decrypt_to restored.bin

# A restarted copy works from the same folder and the same password file.
menu=$(wait_for_window "$MENU")
click "$menu" Image2
expect_exit_status "$PID" 0
wait_for_window "$MENU" >/dev/null
[ "$(cat md5)" = "$record" ] || fail "the password file changed"
decrypt_to again.bin
echo "1 passed, 0 failed"
