# Shared by the end-to-end tests: the real program under the test run's X server, driven from outside
# with xdotool as a person would. Each test script sources this with the program's path as $1.
set -euo pipefail

PROGRAM=$(readlink -f "$1")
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

# Clicks at X,Y inside the window's client area.
click() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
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

# Clicks into a field of the window and types text there, replacing what it held.
type_into() {
    click "$1" "$2" "$3"
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 5 "$4"
}

# Waits until file $1 exists with exactly $2 bytes.
wait_for_size() {
    for ((i = 0; i < 100; i++)); do
        [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq "$2" ] && return 0
        sleep 0.1
    done
    fail "$1 never reached $2 bytes"
}

# Types the password into a screen's password box and presses its "Ok".
unlock() {
    type_into "$1" 157 202 "$2"
    click "$1" 158 243
}
