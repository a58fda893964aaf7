#!/usr/bin/env bash
# Redraws the screenshots in docs/ from a built program: docs/take-screenshots.sh build/dev/tarvelin
# Needs an X display (xvfb-run -a -s "-screen 0 1024x768x24 -noreset" docs/take-screenshots.sh ...),
# xdotool, python3 and ImageMagick. It walks the screens with the end-to-end tests' own steps
# (tests/e2e/lib.bash), which find every control by its id in the screen's layout.
set -euo pipefail
docs=$(cd "$(dirname "$0")" && pwd)
TARVELIN_ARTEFACTS=$(mktemp -d)
export TARVELIN_ARTEFACTS
source "$docs/../tests/e2e/lib.bash"

# Saves the window's 300 x 400 client area.
shot() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    import -window root -crop "300x400+$X+$Y" +repage "$docs/$2.png"
}

cd "$WORK"
cp "$(dirname "$PROGRAM")/md5" md5
head -c 100000 /dev/urandom >report.pdf
start_program
shot "$(wait_for_window "$MENU")" menu

screen=$(open_screen Button1 "enrypt file")
shot "$screen" encrypt-password
unlock "$screen" "$PASSWORD"
encrypt_file "$screen" "$WORK/report.pdf" "$WORK/report.bin" 100000
shot "$screen" encrypt-done
click "$screen" Button2

screen=$(open_screen Button2 "decrypt file")
unlock "$screen" "$PASSWORD"
fill_decrypt_file "$screen" "$WORK/report.bin" "$WORK/report-restored.pdf" 101101
shot "$screen" decrypt
click "$screen" Button2

screen=$(open_screen Button6 "enrypt archive")
unlock "$screen" "$PASSWORD"
fill_encrypt_archive "$screen" "$WORK/report.pdf" "$WORK/reports.arc"
shot "$screen" archive-encrypt
press_until_size "$screen" Button3 reports.arc 100005
shot "$screen" archive-member-written
click "$screen" BitBtn4
sleep 0.3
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
