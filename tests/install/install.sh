#!/usr/bin/env bash
# The installed tree as a user's machine gets it, and the launcher that a desktop menu starts.
#   install.sh BUILD_DIR                  stages BUILD_DIR with cmake --install
#   install.sh --deb PACKAGE BUILD_DIR    unpacks the Debian package built from BUILD_DIR
#   install.sh --installed PACKAGE BUILD_DIR   checks that package, installed on this machine (dpkg)
# The first two put the tree in a scratch root, never on this machine; the third is for a throw-away
# machine (scripts/debian13 installs the package in its Debian root with apt and checks it so). The
# launcher must seed the password file in the per-user folder, never overwrite one, and start the program
# there. The driver the end-to-end tests use (tests/lib/xdotool.bash) starts the program and waits for its
# menu under the caller's $DISPLAY.
deb=
installed=0
if [ "${1:-}" = --deb ] || [ "${1:-}" = --installed ]; then
    [ "$1" = --installed ] && installed=1
    deb=$(readlink -f "$2")
    shift 2
fi
build_dir=$(readlink -f "$1")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$build_dir/tarvelin" ] || { echo "no program in $build_dir"; exit 1; }
export TARVELIN_ARTEFACTS=${TARVELIN_ARTEFACTS:-$build_dir/e2e-artefacts}
source "$source_dir/tests/lib/xdotool.bash" "$build_dir/tarvelin"
# The program's own output tells why a start failed.
fail() {
    [ -s "$WORK/program.log" ] && sed 's/^/program: /' "$WORK/program.log" >&2
    echo "FAIL: $*" >&2
    take_picture failure
    exit 1
}
command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate missing: skipped"; exit 77; }

layout() { sed -n "s/^$1=//p" "$build_dir/packaging/layout"; }
root="$WORK/root"
if [ -n "$deb" ]; then
    TEST_NAME=install-deb
    arch=$(dpkg --print-architecture)
    version=$(dpkg-deb -f "$deb" Version)
    [ "$(basename "$deb")" = "tarvelin_${version}_$arch.deb" ] || fail "package file named $(basename "$deb")"
    [ "$(dpkg-deb -f "$deb" Package)" = tarvelin ] || fail "package name $(dpkg-deb -f "$deb" Package)"
    [ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section $(dpkg-deb -f "$deb" Section)"
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ ", $depends," == *", fonts-liberation2,"* ]] || fail "no fonts-liberation2 in: $depends"
    [[ "$depends" == *libgtkmm-2.4-* ]] || fail "library dependencies missing: $depends"
    # The completion needs bash-completion to be loaded; a recommendation, since the program runs without it.
    recommends=$(dpkg-deb -f "$deb" Recommends)
    [[ ", $recommends," == *", bash-completion,"* ]] || fail "bash-completion not recommended: ${recommends:-nothing}"
    [ "$(dpkg-deb -c "$deb" | awk '{ print $2 }' | sort -u)" = root/root ] || fail "files not owned by root"
    if [ "$installed" -eq 1 ]; then
        TEST_NAME="installed-deb"
        [ "$(dpkg-query -W -f='${Status} ${Version}' tarvelin 2>/dev/null)" = "install ok installed $version" ] ||
            fail "tarvelin $version is not the installed package"
        root=
    else
        dpkg-deb -x "$deb" "$root"
    fi
    prefix=/usr
else
    prefix=$(layout prefix)
    DESTDIR="$root" cmake --install "$build_dir" >"$WORK/install.log" || fail "cmake --install: $(cat "$WORK/install.log")"
fi
staged() {
    case $1 in
        /*) echo "$root$1" ;;
        *) echo "$root$prefix/$1" ;;
    esac
}
bin_dir=$(staged "$(layout bindir)")
program_dir=$(staged "$(layout libexecdir)")/tarvelin
data_dir=$(staged "$(layout datadir)")

expect_file() {
    [[ -f "$1" && ! -L "$1" ]] || fail "missing: ${1#"$root"}"
    [ "$(stat -c %a "$1")" = "$2" ] || fail "${1#"$root"} has mode $(stat -c %a "$1"), expected $2"
}
launcher="$bin_dir/tarvelin"
expect_file "$launcher" 755
expect_file "$program_dir/tarvelin" 755
expect_file "$data_dir/tarvelin/md5.default" 644
cmp -s "$data_dir/tarvelin/md5.default" "$build_dir/md5" || fail "md5.default differs from the build's md5"
for icon in "$source_dir"/assets/icon-*.png; do
    size=$(basename "$icon" .png)
    size=${size#icon-}
    installed="$data_dir/icons/hicolor/${size}x$size/apps/tarvelin.png"
    expect_file "$installed" 644
    cmp -s "$icon" "$installed" || fail "${installed#"$root"} differs from $icon"
done
desktop="$data_dir/applications/tarvelin.desktop"
expect_file "$desktop" 644
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
# Hints are advice; errors and warnings are not.
! grep -Eq ': (error|warning):' <<<"$report" || fail "desktop-file-validate: $report"
grep -qx 'Exec=tarvelin' "$desktop" || fail "the menu entry does not start the launcher"

# The command line, its manual pages, completion and the package's documents.
cli="$bin_dir/tarvelin-cli"
expect_file "$cli" 755
man_dir=$(staged "$(layout mandir)")/man1
doc_dir=$(staged "$(layout docdir)")
completion="$data_dir/bash-completion/completions/tarvelin-cli"
expect_file "$completion" 644
cmp -s "$completion" "$build_dir/packaging/tarvelin-cli.bash-completion" || fail "${completion#"$root"} differs from the build's"
expect_file "$doc_dir/copyright" 644
cmp -s "$doc_dir/copyright" "$build_dir/packaging/copyright" || fail "the copyright file differs from the build's"
# gzip -n: the header holds no name and no time (flags and time all zero), so rebuilds give the same bytes.
expect_gzip() {
    expect_file "$1" 644
    [ "$(od -An -tx1 -N8 "$1" | tr -d ' ')" = 1f8b080000000000 ] || fail "${1#"$root"} is not gzip -n"
    cmp -s <(gzip -dc "$1") "$2" || fail "${1#"$root"} does not unpack to $2"
}
for page in tarvelin tarvelin-cli; do
    expect_gzip "$man_dir/$page.1.gz" "$source_dir/packaging/$page.1"
done
russian_pages=(tarvelin tarvelin-cli)
for page in "${russian_pages[@]}"; do
    expect_gzip "$(staged "$(layout mandir)")/ru/man1/$page.1.gz" "$source_dir/packaging/ru/$page.1"
done
expect_gzip "$doc_dir/changelog.gz" "$build_dir/packaging/changelog"
# Each page as man finds and shows it in the tree's manual folder: the Russian one under a Russian locale,
# the English one under any other, and groff warns of nothing in either.
for page in tarvelin tarvelin-cli; do
    for language in C.UTF-8:NAME ru_RU.UTF-8:ИМЯ; do
        locale=${language%%:*} heading=${language#*:}
        [ "$locale" = C.UTF-8 ] || [[ " ${russian_pages[*]} " == *" $page "* ]] || continue
        shown=$(LC_ALL=$locale LANGUAGE='' MANPATH=$(staged "$(layout mandir)") MANWIDTH=80 \
                man --warnings "$page" 2>"$WORK/man.log") || fail "man $page under $locale: $(cat "$WORK/man.log")"
        [ ! -s "$WORK/man.log" ] || fail "man $page under $locale warns: $(cat "$WORK/man.log")"
        grep -qx "$heading" <<<"$shown" || fail "man $page under $locale shows no $heading: $(head -n 5 <<<"$shown")"
    done
done

# The messages of the command line and the launcher in Russian, for a Russian locale.
catalogue=$(staged "$(layout localedir)")/ru/LC_MESSAGES/tarvelin.mo
expect_file "$catalogue" 644
cmp -s "$catalogue" "$build_dir/locale/ru/LC_MESSAGES/tarvelin.mo" || fail "${catalogue#"$root"} differs from the build's"

# It runs without a display, links no GTK, and its gate reads the password file.
cli_version=$(env -u DISPLAY "$cli" --version) || fail "tarvelin-cli --version failed without a display"
[ "$cli_version" = "tarvelin-cli 2.2" ] || fail "tarvelin-cli --version says: $cli_version"
libraries=$(ldd "$cli") || fail "ldd $cli: $libraries"
! grep -q 'not found' <<<"$libraries" || fail "tarvelin-cli misses libraries: $libraries"
! grep -qi 'libgtk\|libgdk' <<<"$libraries" || fail "tarvelin-cli links GTK: $libraries"
mkdir "$WORK/cli" && cp "$data_dir/tarvelin/md5.default" "$WORK/cli/md5"
status=0
(cd "$WORK/cli" && echo wrong | env -u DISPLAY "$cli" list none --password-file - 2>/dev/null) || status=$?
[ "$status" -eq 3 ] || fail "a wrong password to tarvelin-cli ended with $status, not 3"
# The whole table of command-line cases, against the installed program.
TARVELIN_PASSWORD=${TARVELIN_PASSWORD:-1234} /usr/bin/python3 -B "$source_dir/tests/cli/run.py" "$cli" \
    "$data_dir/tarvelin/md5.default" >"$WORK/cli-cases.log" 2>&1 ||
    fail "command-line cases against the installed tarvelin-cli: $(tail -n 5 "$WORK/cli-cases.log")"
# The changelog's latest entry is this version.
changelog_version=$(dpkg-parsechangelog -l "$build_dir/packaging/changelog" -S Version)
[ "$changelog_version" = "${cli_version#tarvelin-cli }" ] || fail "the changelog's latest version is $changelog_version"
# Every command and option of the help (in either language) is in the manual page of each language and
# the completion.
words=$(for locale in C.UTF-8 ru_RU.UTF-8; do LC_ALL=$locale LANGUAGE='' "$cli" --help; done |
        grep -o '^  [a-z]\+\|--[a-z-]\+' | tr -d ' ' | sort -u)
[ -n "$words" ] || fail "no commands in tarvelin-cli --help"
# Unpacked once: grep -q ends at its first match, and under pipefail the writer it leaves behind would
# fail the pipe now and then.
manual=$(gzip -dc "$man_dir/tarvelin-cli.1.gz" | sed 's/\\-/-/g')
russian_manual=$(gzip -dc "$(staged "$(layout mandir)")/ru/man1/tarvelin-cli.1.gz" | sed 's/\\-/-/g')
for word in $words; do
    grep -q -- "$word" <<<"$manual" || fail "tarvelin-cli(1) lacks $word"
    grep -q -- "$word" <<<"$russian_manual" || fail "the Russian tarvelin-cli(1) lacks $word"
    grep -q -- "$word" "$completion" || fail "the completion lacks $word"
done

default_record=$(cat "$data_dir/tarvelin/md5.default")
unset XDG_CONFIG_HOME
cd "$WORK"

# Runs the launcher in the background with HOME and XDG_CONFIG_HOME set to $1 and $2 (unset when empty)
# and waits for the menu. Sets PID: the launcher becomes the program.
launch() {
    if [ -n "${2:-}" ]; then
        HOME=$1 XDG_CONFIG_HOME=$2 start_program "$launcher"
    else
        HOME=$1 start_program "$launcher"
    fi
    wait_for_window "$MENU" >/dev/null
}
stop_program() {
    kill "$PID"
    wait_until_no_window "$MENU"
}
# The program runs in folder $1 from the staged tree, and the password file there holds $2.
expect_started_in() {
    [ "$(readlink "/proc/$PID/cwd")" = "$1" ] || fail "program runs in $(readlink "/proc/$PID/cwd"), not $1"
    [ "$(readlink "/proc/$PID/exe")" = "$program_dir/tarvelin" ] || fail "runs $(readlink "/proc/$PID/exe")"
    [ "$(cat "$1/md5")" = "$2" ] || fail "md5 in $1 holds $(cat "$1/md5")"
}

# First start: the per-user folder is made private and gets the default password file.
folder="$WORK/config/tarvelin"
launch "$WORK/home" "$WORK/config"
expect_started_in "$folder" "$default_record"
[ "$(stat -c %a "$folder")" = 700 ] || fail "$folder has mode $(stat -c %a "$folder")"
[ ! -e "$WORK/home/.config" ] || fail "HOME/.config made although XDG_CONFIG_HOME is set"
screenshot launched
stop_program

# A password file already there, changed by the user, is kept as it is.
own_record="$(printf '%s' 'another password' | md5sum | cut -d' ' -f1)xyz"
printf '%s' "$own_record" >"$folder/md5"
launch "$WORK/home" "$WORK/config"
expect_started_in "$folder" "$own_record"
stop_program

# Without XDG_CONFIG_HOME the folder is in HOME/.config.
launch "$WORK/home"
expect_started_in "$WORK/home/.config/tarvelin" "$default_record"
stop_program

# A folder that cannot be made is reported and nothing is started (a started program would be ended by
# the timeout, with another status).
touch "$WORK/not-a-folder"
# In the user's language, from the installed catalogue.
for language in "C.UTF-8:cannot make the folder for the password file," \
                "ru_RU.UTF-8:не создать каталог для файла пароля"; do
    status=0
    errors=$(HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/not-a-folder" LC_ALL=${language%%:*} LANGUAGE='' \
             timeout 20 "$launcher" 2>&1 >/dev/null) || status=$?
    [ "$status" -eq 1 ] || fail "the launcher ended with status $status without its folder"
    [[ "$errors" == "tarvelin: ${language#*:} $WORK/not-a-folder/tarvelin: "* ]] ||
        fail "unclear message under ${language%%:*}: $errors"
done
echo "1 passed, 0 failed"
