#!/usr/bin/env bash
# Restart from a folder whose path has blanks: exactly one copy is left, in the same working folder,
# showing the menu. A restart that cannot start its copy is reported and this copy stays.
source "$(dirname "$0")/../lib/xdotool.bash"

program_dir="$WORK/program folder with blanks"
work_dir="$WORK/work folder"
mkdir -p "$program_dir" "$work_dir"
cp "$PROGRAM" "$program_dir/tarvelin"
copy="$program_dir/tarvelin"
copies() { pgrep -f "^$copy\$" || true; }

cd "$work_dir"
start_program "$copy"
first=$PID
menu=$(wait_for_window "$MENU")
click "$menu" Image2
expect_exit_status "$first" 0
menu=$(wait_for_window "$MENU")
window_of "$menu"
second=$WINDOW_PID
mapfile -t running < <(copies)
[ "${running[*]}" = "$second" ] || fail "copies running after restart: ${running[*]}, the menu's is $second"
[ "$second" != "$first" ] || fail "the same process is still running"
[ "$(readlink "/proc/$second/cwd")" = "$work_dir" ] || fail "the new copy runs in $(readlink "/proc/$second/cwd")"
screenshot after-restart

# Once the executable is gone the copy cannot start: the error report shows, the menu stays.
rm "$copy"
click "$menu" Image2
report=$(wait_for_window "Tarvelin")
screenshot cannot-restart
kill -0 "$second" 2>/dev/null || fail "the program ended on a failed restart"
press_key "$report" Return
wait_until_no_window "Tarvelin"
menu=$(wait_for_window "$MENU")
click "$menu" Image3
wait_for_end "$second" "the program after the exit picture"
echo "1 passed, 0 failed"
