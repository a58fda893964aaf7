# The driver from outside: the real program under the X server of $DISPLAY (the caller's; nothing here
# starts one, and no window manager is needed), driven with xdotool as a person would. The end-to-end
# tests (tests/e2e), tests/install/install.sh and docs/take-screenshots.sh source this with the program's
# path as $1. Controls are named by their id (Button3, Edit2), never by a coordinate, and the menu by the
# title its layout gives it: both come from the screens' layouts, src/screens/*/unitN.ui, through
# layouts.py beside this file, so a control moved or a title changed in its layout moves the test with it.
# What a control shows (its text, whether it is on the screen) is read over the accessibility bus of a
# session bus started here for the test alone. Nothing waits a fixed time: every step waits for the state
# it leads to, looking every POLL seconds and giving up after WAIT_SECONDS.
set -euo pipefail
shopt -s inherit_errexit  # a step that fails inside $(...) ends that step too

PROGRAM=$(readlink -f "$1")
LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SOURCE_DIR=$(cd "$LIB_DIR/../.." && pwd)
# shellcheck disable=SC2034 # for the scripts that source this
PASSWORD=${TARVELIN_PASSWORD:-1234}
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 77; }
command -v xdotool >/dev/null || { echo "xdotool missing: skipped"; exit 77; }
command -v dbus-run-session >/dev/null || { echo "dbus-run-session missing: skipped"; exit 77; }

# Every wait waits for a state (a window, a control's text or visibility, a file's size, a process's end,
# a display with nothing left to draw) and gives up only after WAIT_SECONDS, looking every POLL seconds.
WAIT_SECONDS=60
POLL=0.05
# How long the processes of the display must all sleep to count as done drawing.
QUIET=0.1

TEST_NAME=$(basename "$0" .sh)
ARTEFACTS=${TARVELIN_ARTEFACTS:-$(dirname "$PROGRAM")/e2e-artefacts}
mkdir -p "$ARTEFACTS"
WORK=$(mktemp -d)
# The driver's own files (its bus, its waiter's pipes), apart from the files the tests look at.
DRIVER=$(mktemp -d)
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
    rm -rf "$WORK" "$DRIVER"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    take_picture "failure"
    exit 1
}

# Saves the whole screen as it is now as artefact $1.
take_picture() {
    import -window root "$ARTEFACTS/$TEST_NAME-$1.png" 2>/dev/null || true
}

# Saves the whole screen as artefact $1 once everything shown on it is drawn.
screenshot() {
    wait_until_drawn
    take_picture "$1"
}

# Runs the command $2... every POLL seconds until it succeeds; returns 1 once WAIT_SECONDS have passed.
poll_until() {
    local deadline=$((EPOCHSECONDS + WAIT_SECONDS))
    until "$@"; do
        ((EPOCHSECONDS < deadline)) || return 1
        sleep "$POLL"
    done
}

# A session bus of the driver's own, ended with it. The program, started with GTK's accessibility bridge
# on, publishes every control with its id as accessible id on the accessibility bus this bus starts;
# nothing reaches the bus of a desktop the tests are started from.
start_session_bus() {
    local address="$DRIVER/bus"
    # The command inside prints its own process id: ending it ends dbus-run-session and its daemon.
    # shellcheck disable=SC2016 # expanded by that inner shell
    dbus-run-session -- bash -c 'printf "%s\n%s\n" "$$" "$DBUS_SESSION_BUS_ADDRESS" >"$1.part" &&
                                 mv "$1.part" "$1" && exec sleep infinity' bus "$address" >"$DRIVER/bus.log" 2>&1 &
    poll_until test -s "$address" || fail "no session bus: $(cat "$DRIVER/bus.log")"
    { read -r BUS_HOLDER && read -r DBUS_SESSION_BUS_ADDRESS; } <"$address"
    STARTED+=("$BUS_HOLDER")
    export DBUS_SESSION_BUS_ADDRESS
    unset AT_SPI_BUS_ADDRESS
}

# The waiter (await_control.py beside this file), one for the whole test: it reads requests from the
# pipe on descriptor AWAIT_REQUESTS and answers on AWAIT_ANSWERS.
start_awaiter() {
    local greeting
    mkfifo "$DRIVER/requests" "$DRIVER/answers"
    /usr/bin/python3 -B "$LIB_DIR/await_control.py" --serve <"$DRIVER/requests" >"$DRIVER/answers" \
        2>"$DRIVER/await.log" &
    AWAITER=$!
    STARTED+=("$AWAITER")
    exec {AWAIT_REQUESTS}>"$DRIVER/requests" {AWAIT_ANSWERS}<"$DRIVER/answers"
    if ! IFS= read -r greeting <&"$AWAIT_ANSWERS" || [ "$greeting" != ready ]; then
        if grep -q "No module named 'pyatspi'" "$DRIVER/await.log"; then
            echo "python3-pyatspi missing: skipped"
            exit 77
        fi
        fail "the waiter of the controls did not start: $(cat "$DRIVER/await.log")"
    fi
}

# The X server of $DISPLAY when it is an Xvfb started beside this script (tests/with-display and
# xvfb-run start it so), for wait_until_drawn; empty otherwise.
display_server() {
    local pid=$$ stat parent
    for _ in 1 2 3; do
        { read -r stat <"/proc/$pid/stat"; } 2>/dev/null || return 0
        stat=${stat##*) }
        read -r _ parent _ <<<"$stat"
        pgrep -x -P "$parent" Xvfb && return 0
        pid=$parent
    done
}

start_session_bus
start_awaiter
DISPLAY_SERVER=$(display_server) || true
WINDOW_MANAGER_PID=

# Starts the program (default: $PROGRAM) in the current folder, publishing its controls; sets PID.
# shellcheck disable=SC2120 # most tests start $PROGRAM and pass nothing
start_program() {
    GTK_MODULES=gail:atk-bridge NO_AT_BRIDGE=0 "${1:-$PROGRAM}" >"$WORK/program.log" 2>&1 &
    PID=$!
    STARTED+=("$PID")
}

# Prints the ids of the visible windows whose title is exactly $1.
visible_windows() {
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true
}

# Whether exactly one visible window has title $1; sets FOUND to the ids found.
single_window() {
    FOUND=$(visible_windows "$1")
    [[ -n "$FOUND" && "$FOUND" != *$'\n'* ]]
}

no_window() {
    [ -z "$(visible_windows "$1")" ]
}

# Waits until exactly one visible window has title $1 and prints its id.
wait_for_window() {
    poll_until single_window "$1" || fail "no single visible window \"$1\" (found: ${FOUND:-none})"
    echo "$FOUND"
}

wait_until_no_window() {
    poll_until no_window "$1" || fail "window \"$1\" still shown"
}

# Sets WINDOW_NAME and WINDOW_PID: the title of window $1 and the process that shows it.
window_of() {
    local found
    found=$(xdotool getwindowname "$1" getwindowpid "$1" 2>/dev/null) || fail "window $1 is gone"
    WINDOW_NAME=${found%$'\n'*}
    WINDOW_PID=${found##*$'\n'}
}

# Waits, through the waiter, for state $1 (await_control.py's modes: shown, hidden, text, typed, match,
# ended, read) of control $3 of window $2, with argument $4, and prints the control's text. When the state
# does not come within WAIT_SECONDS the test fails, saying $5 when given and what was seen last.
await_control() {
    local mode=$1 window=$2 control=$3 argument=${4:-} what=${5:-} answer
    window_of "$window"
    kill -0 "$AWAITER" 2>/dev/null || fail "the waiter of the controls ended: $(cat "$DRIVER/await.log")"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$WAIT_SECONDS" "$WINDOW_PID" "$WINDOW_NAME" "$control" "$mode" \
        "$argument" >&"$AWAIT_REQUESTS"
    IFS= read -r answer <&"$AWAIT_ANSWERS" ||
        fail "the waiter of the controls ended: $(cat "$DRIVER/await.log")"
    case $answer in
        ok$'\t'*) printf '%s\n' "${answer#ok$'\t'}" ;;
        *) fail "${what:+$what: }${answer#*$'\t'}" ;;
    esac
}

# The waits for what a control of window $1 shows. $2 is the control's id; the last argument, optional,
# says what the step was for when it fails.
wait_for_text() { await_control text "$1" "$2" "$3" "${4:-}" >/dev/null; }
wait_until_shown() { await_control shown "$1" "$2" "" "${3:-}" >/dev/null; }
wait_until_hidden() { await_control hidden "$1" "$2" "" "${3:-}" >/dev/null; }
# Field $2 holds the text $3 typed into it (a masked box as many characters); "" is the focused field.
wait_for_typed() { await_control typed "$1" "$2" "$3" "${4:-}" >/dev/null; }
# Prints the text of control $2 once it is matched whole by the regular expression $3.
wait_for_match() { await_control match "$1" "$2" "$3" "${4:-}"; }
# The run on screen $1 has ended: its Stop is gone.
wait_for_run_end() { await_control ended "$1" "" "" "${2:-}" >/dev/null; }
# Prints the text control $2 shows now.
read_text() { await_control read "$1" "$2"; }
# Checks, with no wait, that control $2 of window $1 is shown (or hidden) now; $3 says what that means.
expect_shown() { WAIT_SECONDS=0 await_control shown "$1" "$2" "" "$3" >/dev/null; }
expect_hidden() { WAIT_SECONDS=0 await_control hidden "$1" "$2" "" "$3" >/dev/null; }

# The main thread of each process $@ as a word "PID:STATE:RUN_NANOSECONDS" in ACTIVITY; a process gone
# leaves its word out.
activity() {
    local pid stat run
    ACTIVITY=""
    for pid in "$@"; do
        { read -r stat <"/proc/$pid/task/$pid/stat" && read -r run _ <"/proc/$pid/task/$pid/schedstat"; } \
            2>/dev/null || continue
        stat=${stat##*) }
        ACTIVITY+="$pid:${stat%% *}:$run "
    done
}

# Waits until whatever the screen shows is drawn: the X server, the window manager and every program with
# a window shown have all slept through QUIET seconds, none of them running or about to. (A redraw
# GTK owes a window runs before its main loop sleeps again.)
wait_until_drawn() {
    local pids window pid before deadline=$((EPOCHSECONDS + WAIT_SECONDS))
    pids="$DISPLAY_SERVER $WINDOW_MANAGER_PID"
    for window in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
        pid=$(xdotool getwindowpid "$window" 2>/dev/null) || continue
        [[ " $pids " == *" $pid "* ]] || pids+=" $pid"
    done
    # shellcheck disable=SC2086 # the process ids
    activity $pids
    while :; do
        before=$ACTIVITY
        sleep "$QUIET"
        # shellcheck disable=SC2086
        activity $pids
        [[ "$ACTIVITY" == "$before" && ! "$ACTIVITY" =~ :[^S]: ]] && return 0
        ((EPOCHSECONDS < deadline)) || fail "the display did not come to rest: $ACTIVITY"
    done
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
# the window's title puts it, once the control is shown there.
click() {
    wait_until_shown "$1" "$2" "the click on $2"
    click_place "$1" "$2"
}

# Clicks where the layout puts control $2 of window $1, shown or not.
click_place() {
    local title at
    title=$(xdotool getwindowname "$1" 2>/dev/null) || fail "window $1 is gone"
    at=${CONTROL_AT["$title/$2"]:-}
    [ -n "$at" ] || fail "no control $2 in the layout of \"$title\" under $SOURCE_DIR/src/screens"
    # shellcheck disable=SC2086 # X and Y
    xdotool mousemove --window "$1" $at click 1
}

press_key() {
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
    xdotool key "$2"
}

# Whether process $1 is gone (or left only as a child not yet waited for).
ended() {
    local stat
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
    stat=${stat##*) }
    [ "${stat%% *}" = Z ]
}

# Waits for process $1 (any, not only a child started here) to end.
wait_for_end() {
    poll_until ended "$1" || fail "${2:-process $1} still running"
}

# Waits for a child started here to end and checks its exit status.
expect_exit_status() {
    local pid=$1 expected=$2 status=0
    wait_for_end "$pid"
    wait "$pid" || status=$?
    [ "$status" -eq "$expected" ] || fail "exit status $status, expected $expected"
}

expect_running() {
    kill -0 "$1" 2>/dev/null || fail "process $1 ended"
}

# Clicks into field $2 (an id: Edit2) of window $1 and types $3 there, replacing what it held; waits until
# the field holds it.
type_into() {
    click "$1" "$2"
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 5 "$3"
    wait_for_typed "$1" "$2" "$3" "typing into $2"
}

has_size() {
    [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq "$2" ]
}

# Waits until file $1 exists with exactly $2 bytes.
wait_for_size() {
    poll_until has_size "$1" "$2" || fail "$1 never reached $2 bytes"
}

# What the clipboard holds, asked of the program that owns it.
clipboard() {
    timeout "$WAIT_SECONDS" xclip -o -selection clipboard
}

# Steps that the tests and docs/take-screenshots.sh share. Every working screen asks for the password in
# Edit1 with its "Ok" as Button1 and goes back to the menu with Button2; a run's word stands in Edit6.

# Waits for the menu, presses its button $1 and waits for the screen titled $2; prints its window id.
open_screen() {
    local menu
    menu=$(wait_for_window "$MENU") || exit 1
    click "$menu" "$1"
    wait_for_window "$2"
}

# Types the password $2 into screen $1's password box and presses its "Ok"; the box is not checked.
try_password() {
    type_into "$1" Edit1 "$2"
    click "$1" Button1
}

# Opens screen $1 with the password $2: its "Ok" goes once the password is taken.
unlock() {
    try_password "$1" "$2"
    wait_until_hidden "$1" Button1 "the password did not open the screen"
}

# Presses control $2 of screen $1 and waits until file $3 has $4 bytes and the run has ended.
press_until_size() {
    click "$1" "$2"
    wait_for_size "$3" "$4"
    wait_for_run_end "$1"
}

# Presses "copy" (Button5) on screen $1 and prints the key the clipboard then holds.
copy_key() {
    click "$1" Button5
    wait_for_text "$1" Edit6 "Скопировано в буфер обмена"
    clipboard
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

# On the scanned decrypt-archive screen $1: extracts every member, one after the other, into the files
# named after it, in $WORK. After each member the screen names the next one's number in Edit4; after the
# last it says "Успешно".
extract_members() {
    local screen=$1 number=1 name
    shift
    for name in "$@"; do
        type_into "$screen" Edit5 "$WORK/$name"
        click "$screen" Button4
        if [ "$number" -lt $# ]; then
            wait_for_text "$screen" Edit4 $((number + 1)) "extracting member $number into $name"
        else
            wait_for_text "$screen" Edit6 "Успешно" "extracting the last member into $name"
        fi
        wait_for_run_end "$screen"
        number=$((number + 1))
    done
}

# On the unlocked decrypt-archive screen $1: names the archive $2 and lets the screen scan it, until it
# waits for the first member's file.
scan_archive() {
    type_into "$1" Edit2 "$2"
    click "$1" Button3
    wait_for_text "$1" Edit6 "Ожидание ответа" "scanning $2"
}

# Under a window manager. Placement, frames and the redraws after a frame comes only show with one.

# Starts window manager $1 (metacity unless named: openbox) on $DISPLAY and waits until it manages
# windows; it ends with the test. Skips the test when it is not installed.
start_window_manager() {
    local manager=${1:-metacity}
    command -v "$manager" >/dev/null || { echo "$manager missing: skipped"; exit 77; }
    command -v xprop >/dev/null || { echo "xprop missing: skipped"; exit 77; }
    "$manager" --replace --sm-disable >"$WORK/$manager.log" 2>&1 &
    WINDOW_MANAGER_PID=$!
    STARTED+=("$WINDOW_MANAGER_PID")
    poll_until managing || fail "$manager did not take the screen: $(cat "$WORK/$manager.log")"
}

# Whether a window manager has taken the screen: it names itself on a window of its own then.
managing() {
    local check
    check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*$') &&
        xprop -id "$check" _NET_WM_NAME 2>/dev/null | grep -q '"'
}

# Whether the window manager has put window $1 in its frame: it says how wide the frame is.
framed() {
    xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q ' = '
}

# Waits until window $1 stands in its frame and the whole screen is drawn.
wait_until_framed() {
    poll_until framed "$1" || fail "the window manager gave window $1 no frame"
    wait_until_drawn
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
