#!/usr/bin/env bash
# layers.sh SOURCE_DIR: the folders under src/ are layers, and each may include only what lies below it:
# two front ends side by side, app -> screens (kit, then one folder per screen group) and cli, both over the
# core (io, then cipher, archive, password, then the operations both front ends drive).
# The build links the same way; this catches an include that would quietly turn the order around
# (a GTK header in the core, a screen reaching into another screen or into the program's entry).
set -uo pipefail
src=$1/src
status=0
# includes FOLDER: every "quoted" include of the C++ files under FOLDER, as FILE:LINE:TARGET.
includes() {
    grep -rnoE --include='*.h' --include='*.cpp' '^#include [<"][^">]+[">]' "$src/$1" |
        sed -E 's/#include [<"]([^">]+)[">]$/\1/'
}
refuse() {  # refuse FOLDER PATTERN WHY
    local hits
    hits=$(includes "$1" | grep -E ":($2)\$" || true)
    if [ -n "$hits" ]; then
        echo "src/$1 must not include $3:"
        echo "${hits//$src\//src/}"
        status=1
    fi
}
refuse core 'gtk.*|gdk.*|gtkmm.*|gdkmm.*|atk/.*|screens/.*|app/.*|cli/.*' "GTK or anything above the core"
refuse core/io 'core/(cipher|archive|password|operations)/.*' "the core's upper folders"
for folder in cipher archive password; do
    refuse "core/$folder" 'core/operations/.*' "the operations built on it"
done
refuse screens 'app/.*|cli/.*' "a front end"
refuse app 'cli/.*' "the other front end"
refuse cli 'gtk.*|gdk.*|gtkmm.*|gdkmm.*|atk/.*|screens/.*|app/.*' "GTK, the screens or the program: the command line runs without a display"
for group in kit menu files password archive; do
    others=$(printf '%s\n' menu files password archive | grep -vx "$group" | paste -sd'|')
    refuse "screens/$group" "screens/($others)/.*" "another screen group"
done
[ "$status" -eq 0 ] && echo "layers: every include points down"
exit "$status"
