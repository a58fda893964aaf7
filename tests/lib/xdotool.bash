# The driver from outside: the real program under the X server of $DISPLAY (the caller's; nothing here
# starts one, and no window manager is needed), driven with xdotool as a person would. The end-to-end
# tests (tests/e2e), tests/install/install.sh and docs/take-screenshots.sh source this with the program's
# path as $1. Controls are named by their id (Button3, Edit2), never by a coordinate, and the menu by the
# title its layout gives it: both come from the screens' layouts, src/screens/*/unitN.ui, through
# layouts.py beside this file, so a control moved or a title changed in its layout moves the test with it.
set -euo pipefail
shopt -s inherit_errexit  # a step that fails inside $(...) ends that step too

PROGRAM=$(readlink -f "$1")
LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SOURCE_DIR=$(cd "$LIB_DIR/../.." && pwd)
# shellcheck disable=SC2034 # for the scripts that source this
PASSWORD=${TARVELIN_PASSWORD:-1234}
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 77; }
command -v xdotool >/dev/null || { echo "xdotool missing: skipped"; exit 77; }

TEST_NAME=$(basename "$0" .sh)
ARTEFACTS=${TARVELIN_ARTEFACTS:-$(dirname "$PROGRAM")/e2e-artefacts}
mkdir -p "$ARTEFACTS"
WORK=$(mktemp -d)
STARTED=()

cleanup() {
    local pid
    for pid in "${STARTED[@]}"; do kill "$pid" 2>/dev/null || true; done
    # Copies started by a restart are not our children; they run in a folder inside $WORK.
    local proc cwd
    cd /
    for proc in /proc/[0-9]*; do
        [ "${proc#/proc/}" = "$$" ] && continue
        cwd=$(readlink "$proc/cwd" 2>/dev/null) || continue
        if [[ "$cwd" == "$WORK" || "$cwd" == "$WORK/"* ]]; then kill "${proc#/proc/}" 2>/dev/null || true; fi
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    screenshot "failure"
    exit 1
}

screenshot() {
    import -window root "$ARTEFACTS/$TEST_NAME-$1.png" 2>/dev/null || true
}

# Starts the program (default: $PROGRAM) in the current folder; sets PID.
# shellcheck disable=SC2120 # most tests start $PROGRAM and pass nothing
start_program() {
    "${1:-$PROGRAM}" >"$WORK/program.log" 2>&1 &
    PID=$!
    STARTED+=("$PID")
}

# Prints the ids of the visible windows whose title is exactly $1.
visible_windows() {
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true
}

# Waits until exactly one visible window has title $1 and prints its id.
wait_for_window() {
    local title=$1 tries=${2:-100} ids
    for ((i = 0; i < tries; i++)); do
        ids=$(visible_windows "$title")
        if [ "$(printf '%s\n' "$ids" | grep -c .)" -eq 1 ]; then
            echo "$ids"
            return 0
        fi
        sleep 0.1
    done
    fail "no single visible window \"$title\" (found: ${ids:-none})"
}

wait_until_no_window() {
    local title=$1
    for ((i = 0; i < 100; i++)); do
        [ -z "$(visible_windows "$title")" ] && return 0
        sleep 0.1
    done
    fail "window \"$title\" still shown"
}

# Where every control of every screen is: CONTROL_AT["window title/id"] = "X Y", the control's centre
# within the window's client area; and WINDOW_TITLE[unitN], the title of each layout's window. Read from
# the layouts once (python3 is slow to start on a busy machine).
declare -gA CONTROL_AT=() WINDOW_TITLE=()
read_layouts() {
    local table name title id x y
    table=$(python3 "$LIB_DIR/layouts.py" "$SOURCE_DIR") || { echo "FAIL: layouts unreadable" >&2; exit 1; }
    while IFS=$'\t' read -r name title id x y; do
        if [ -z "$id" ]; then
            WINDOW_TITLE["$name"]=$title
        else
            CONTROL_AT["$title/$id"]="$x $y"
        fi
    done <<<"$table"
}
read_layouts
# shellcheck disable=SC2034
MENU=${WINDOW_TITLE[unit1]}

# Clicks the middle of control $2 (an id: Button3) of window $1, wherever the layout of the screen with
# the window's title puts it.
click() {
    local title at
    title=$(xdotool getwindowname "$1" 2>/dev/null) || fail "window $1 is gone"
    at=${CONTROL_AT["$title/$2"]:-}
    [ -n "$at" ] || fail "no control $2 in the layout of \"$title\" under $SOURCE_DIR/src/screens"
    # shellcheck disable=SC2086 # X and Y
    xdotool mousemove --window "$1" $at click 1
    sleep 0.2
}

press_key() {
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
    xdotool key "$2"
    sleep 0.2
}

# Waits for a child started here to end and checks its exit status.
expect_exit_status() {
    local pid=$1 expected=$2 status=0
    for ((i = 0; i < 100; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "process $pid still running"
    wait "$pid" || status=$?
    [ "$status" -eq "$expected" ] || fail "exit status $status, expected $expected"
}

expect_running() {
    kill -0 "$1" 2>/dev/null || fail "process $1 ended"
}

# Clicks into field $2 (an id: Edit2) of window $1 and types $3 there, replacing what it held.
type_into() {
    click "$1" "$2"
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 5 "$3"
}

# Waits until file $1 exists with exactly $2 bytes.
wait_for_size() {
    for ((i = 0; i < 100; i++)); do
        [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq "$2" ] && return 0
        sleep 0.1
    done
    fail "$1 never reached $2 bytes"
}

# Steps that the tests and docs/take-screenshots.sh share. Every working screen asks for the password in
# Edit1 with its "Ok" as Button1 and goes back to the menu with Button2.

# Waits for the menu, presses its button $1 and waits for the screen titled $2; prints its window id.
open_screen() {
    local menu
    menu=$(wait_for_window "$MENU") || exit 1
    click "$menu" "$1"
    wait_for_window "$2"
}

# Types the password $2 into screen $1's password box and presses its "Ok".
unlock() {
    type_into "$1" Edit1 "$2"
    click "$1" Button1
}

# Presses control $2 of screen $1 and waits until file $3 has $4 bytes and the screen has settled.
press_until_size() {
    click "$1" "$2"
    wait_for_size "$3" "$4"
    sleep 0.5
}

# On the unlocked encrypt-file screen $1: encrypts file $2 into file $3, which must come to $4 bytes.
encrypt_file() {
    type_into "$1" Edit2 "$2"
    type_into "$1" Edit4 "$3"
    press_until_size "$1" Button3 "$3" "$4"
}

# On the unlocked decrypt-file screen $1: names the encrypted file $2 and the file to write $3, then types
# the key $4.
fill_decrypt_file() {
    type_into "$1" Edit2 "$2"
    type_into "$1" Edit4 "$3"
    type_into "$1" Edit3 "$4"
}

# On the unlocked encrypt-archive screen $1: names the first file $2 and the archive $3, and sets the key
# length to $4 when given.
fill_encrypt_archive() {
    type_into "$1" Edit2 "$2"
    type_into "$1" Edit3 "$3"
    [ -z "${4:-}" ] || type_into "$1" Edit4 "$4"
}

# On the scanned decrypt-archive screen $1: extracts the members one after the other into the files named
# after it, in $WORK.
extract_members() {
    local screen=$1 name
    shift
    for name in "$@"; do
        type_into "$screen" Edit5 "$WORK/$name"
        click "$screen" Button4
        sleep 0.5
    done
}

# On the unlocked decrypt-archive screen $1: names the archive $2 and lets the screen scan it.
scan_archive() {
    type_into "$1" Edit2 "$2"
    click "$1" Button3
    sleep 0.5
}

# Under a window manager. Placement, frames and the redraws after a frame comes only show with one.

# Starts window manager $1 (metacity unless named: openbox) on $DISPLAY and waits until it manages
# windows; it ends with the test. Skips the test when it is not installed.
start_window_manager() {
    local manager=${1:-metacity} check=""
    command -v "$manager" >/dev/null || { echo "$manager missing: skipped"; exit 77; }
    command -v xprop >/dev/null || { echo "xprop missing: skipped"; exit 77; }
    "$manager" --replace --sm-disable >"$WORK/$manager.log" 2>&1 &
    STARTED+=("$!")
    for ((i = 0; i < 100; i++)); do
        # A manager names itself on a window of its own once it has taken the screen.
        check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*$') &&
            xprop -id "$check" _NET_WM_NAME 2>/dev/null | grep -q '"' && return 0
        sleep 0.1
    done
    fail "$manager did not take the screen: $(cat "$WORK/$manager.log")"
}

# Prints "X Y": where the client area of window $1 stands on the screen. Under a window manager every
# screen has the same frame, so equal client places are equal frame places.
window_place() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                             END { print x, y }'
}

# Saves the client area of window $1 (no frame) as picture $2.
window_shot() {
    import -window "$1" "$2"
}

# Prints how many pixels pictures $1 and $2 differ in (all of them when their sizes differ).
pixels_differing() {
    local count
    count=$(compare -metric AE "$1" "$2" null: 2>&1) || true
    # Large counts come as 1.2e+05; a size mismatch as an error.
    awk -v count="$count" 'BEGIN { if (count ~ /^[0-9.e+]+$/) printf "%d\n", count; else print 999999 }'
}
