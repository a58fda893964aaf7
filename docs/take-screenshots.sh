#!/usr/bin/env bash
# Redraws the screenshots in docs/ from a built program: docs/take-screenshots.sh build/dev/tarvelin
# Needs an X display (xvfb-run -a -s "-screen 0 1024x768x24" docs/take-screenshots.sh ...), xdotool and
# ImageMagick.
set -euo pipefail
docs=$(cd "$(dirname "$0")" && pwd)
export TARVELIN_ARTEFACTS=$(mktemp -d)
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
menu=$(wait_for_window "Tarvelin 2.2")
shot "$menu" menu

click "$menu" 148 127
screen=$(wait_for_window "enrypt file")
shot "$screen" encrypt-password
unlock "$screen" "${TARVELIN_PASSWORD:-1234}"
type_into "$screen" 150 172 "$WORK/report.pdf"
type_into "$screen" 150 298 "$WORK/report.bin"
click "$screen" 87 344
wait_for_size report.bin 100000
sleep 0.3
shot "$screen" encrypt-done
click "$screen" 235 371

menu=$(wait_for_window "Tarvelin 2.2")
click "$menu" 148 168
screen=$(wait_for_window "decrypt file")
unlock "$screen" "${TARVELIN_PASSWORD:-1234}"
type_into "$screen" 150 172 "$WORK/report.bin"
type_into "$screen" 150 298 "$WORK/report-restored.pdf"
type_into "$screen" 248 220 "101101"
shot "$screen" decrypt
click "$screen" 235 371

menu=$(wait_for_window "Tarvelin 2.2")
click "$menu" 148 208
screen=$(wait_for_window "enrypt archive")
unlock "$screen" "${TARVELIN_PASSWORD:-1234}"
type_into "$screen" 135 157 "$WORK/report.pdf"
type_into "$screen" 135 228 "$WORK/reports.arc"
shot "$screen" archive-encrypt
click "$screen" 152 307
wait_for_size reports.arc 100005
sleep 0.3
shot "$screen" archive-member-written
click "$screen" 151 266
sleep 0.3
shot "$screen" archive-key
click "$screen" 235 369

menu=$(wait_for_window "Tarvelin 2.2")
click "$menu" 148 248
screen=$(wait_for_window "decrypt archive")
unlock "$screen" "${TARVELIN_PASSWORD:-1234}"
type_into "$screen" 135 172 "$WORK/reports.arc"
click "$screen" 152 265
sleep 0.5
shot "$screen" archive-decrypt
click "$screen" 235 371

menu=$(wait_for_window "Tarvelin 2.2")
click "$menu" 148 288
screen=$(wait_for_window "Change password")
shot "$screen" change-password
click "$screen" 235 369

menu=$(wait_for_window "Tarvelin 2.2")
click "$menu" 148 326
screen=$(wait_for_window "about")
shot "$screen" about
click "$screen" 221 346
echo "screenshots written to $docs"
