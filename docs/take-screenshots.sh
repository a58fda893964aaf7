#!/usr/bin/env bash
# Redraws the screenshots in docs/ from a built program: docs/take-screenshots.sh build/dev/tarvelin
# Needs an X display (xvfb-run -a -s "-screen 0 1024x768x24 -noreset" docs/take-screenshots.sh ...),
# xdotool, xclip, python3 and ImageMagick (xprop under a window manager). It walks the screens with the end-to-end tests' own steps
# (tests/lib/xdotool.bash), which find every control by its id in the screen's layout.
# TARVELIN_WINDOW_MANAGER=metacity (or openbox) starts that window manager on the display first and
# takes every window with its frame, as users see it; the pictures in docs/ are taken so.
set -euo pipefail
docs=$(cd "$(dirname "$0")" && pwd)
TARVELIN_ARTEFACTS=$(mktemp -d)
export TARVELIN_ARTEFACTS
source "$docs/../tests/lib/xdotool.bash"
window_manager=${TARVELIN_WINDOW_MANAGER:-}

# Saves the window: its 300 x 400 client area, inside the window manager's frame when there is one.
shot() {
    local x y left=0 right=0 top=0 bottom=0
    if [ -n "$window_manager" ]; then
        wait_until_framed "$1"
        IFS=', ' read -r left right top bottom <<<"$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //')"
    else
        wait_until_drawn
    fi
    read -r x y <<<"$(window_place "$1")"
    import -window root -crop "$((300 + left + right))x$((400 + top + bottom))+$((x - left))+$((y - top))" \
        +repage "$docs/$2.png"
}

cd "$WORK"
cp "$(dirname "$PROGRAM")/md5" md5
head -c 100000 /dev/urandom >report.pdf
[ -z "$window_manager" ] || start_window_manager "$window_manager"
start_program
shot "$(wait_for_window "$MENU")" menu

screen=$(open_screen Button1 "enrypt file")
shot "$screen" encrypt-password
unlock "$screen" "$PASSWORD"
encrypt_file "$screen" "$WORK/report.pdf" "$WORK/report.bin" 100000
shot "$screen" encrypt-done
# The decrypt picture shows the same file's way back, with the key just drawn.
key=$(copy_key "$screen")
[[ "$key" =~ ^[01]+$ ]] || fail "clipboard holds \"$key\", not a key"
click "$screen" Button2

screen=$(open_screen Button2 "decrypt file")
unlock "$screen" "$PASSWORD"
fill_decrypt_file "$screen" "$WORK/report.bin" "$WORK/report-restored.pdf" "$key"
shot "$screen" decrypt
click "$screen" Button2

screen=$(open_screen Button6 "enrypt archive")
unlock "$screen" "$PASSWORD"
fill_encrypt_archive "$screen" "$WORK/report.pdf" "$WORK/reports.arc"
shot "$screen" archive-encrypt
press_until_size "$screen" Button3 reports.arc 100005
shot "$screen" archive-member-written
click "$screen" BitBtn4
wait_for_match "$screen" Edit2 '[01]+' "the archive's key" >/dev/null
shot "$screen" archive-key
click "$screen" Button2

screen=$(open_screen Button7 "decrypt archive")
unlock "$screen" "$PASSWORD"
scan_archive "$screen" "$WORK/reports.arc"
shot "$screen" archive-decrypt
click "$screen" Button2

screen=$(open_screen Button5 "Change password")
shot "$screen" change-password
click "$screen" Button2

screen=$(open_screen Button3 "about")
shot "$screen" about
click "$screen" Button1
rm -rf "$TARVELIN_ARTEFACTS"
echo "screenshots written to $docs"
