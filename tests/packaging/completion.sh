#!/usr/bin/env bash
# The bash completion of tarvelin-cli offers what the command line takes at each place: the commands, the
# options of the command typed (each once, one of --key and --key-file), file names where files go,
# folders for --into, and nothing where a key or a length goes or where a command has all its files;
# short options, alone or grouped, count as their long ones. The lines are split as bash
# splits them, "--key-file=name" into three words included.
#   completion.sh COMPLETION_FILE     the one the build writes
set -u
# shellcheck source=../../packaging/tarvelin-cli.bash-completion.in
source "$1" || exit 1
[[ "$(complete -p tarvelin-cli)" == *"-F _tarvelin_cli"* ]] || { echo "FAIL: not registered for tarvelin-cli"; exit 1; }

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
touch -- alpha 'alpha two' --odd
mkdir beta

failed=0
# check LINE EXPECTED: LINE is the command line up to the cursor, its words split at blanks (a final blank
# starts an empty word); EXPECTED is the sorted replies, joined by "|".
check() {
    local words
    read -r -a words <<<"$1"
    [[ "$1" == *' ' ]] && words+=("")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    _tarvelin_cli
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
    if [ "$got" != "$2" ]; then
        echo "FAIL: '$1' completes to '$got', expected '$2'"
        failed=$((failed + 1))
    fi
}

commands='decrypt|encrypt|list|pack|passwd|unpack'
check 'tarvelin-cli ' "$commands"
check 'tarvelin-cli p' 'pack|passwd'
check 'tarvelin-cli --' '--help|--password-file|--password-record|--quiet|--version'
check 'tarvelin-cli --password-file pw enc' 'encrypt'
check 'tarvelin-cli --password-file = pw --quiet l' 'list'
check 'tarvelin-cli bogus ' ''
# Options: the command's own and the common ones, each once.
check 'tarvelin-cli encrypt --' '--help|--key-length|--key-out|--password-file|--password-record|--quiet'
check 'tarvelin-cli pack arc --quiet --' '--help|--key-length|--key-out|--password-file|--password-record'
check 'tarvelin-cli encrypt a b --key-out k --' '--help|--key-length|--password-file|--password-record|--quiet'
check 'tarvelin-cli decrypt --' '--help|--key|--key-file|--password-file|--password-record|--quiet'
check 'tarvelin-cli unpack arc --key 0101 --' '--help|--into|--password-file|--password-record|--quiet'
check 'tarvelin-cli decrypt a b --key-file = k --' '--help|--password-file|--password-record|--quiet'
check 'tarvelin-cli list --' '--help|--password-file|--password-record|--quiet'
# Values: file names for the files, nothing for a key or a length, whatever the value looks like.
check 'tarvelin-cli decrypt --key-file al' 'alpha|alpha two'
check 'tarvelin-cli decrypt --key-file = al' 'alpha|alpha two'
check 'tarvelin-cli decrypt --key-file = ' '--odd|alpha|alpha two|beta'
check 'tarvelin-cli passwd --password-file b' 'beta'
check 'tarvelin-cli pack arc --key-out al' 'alpha|alpha two'
check 'tarvelin-cli encrypt --key-out = b' 'beta'
check 'tarvelin-cli decrypt --key ' ''
check 'tarvelin-cli encrypt --key-length --' ''
check 'tarvelin-cli encrypt a b --key-length = ' ''
# Operands: files up to the command's count; after "--" every word is a file name.
check 'tarvelin-cli encrypt al' 'alpha|alpha two'
check 'tarvelin-cli encrypt --key-length 4 alpha b' 'beta'
check 'tarvelin-cli encrypt --key-out k alpha b' 'beta'
check 'tarvelin-cli encrypt alpha beta ' ''
check 'tarvelin-cli decrypt --key 01 alpha beta ' ''
check 'tarvelin-cli list arc ' ''
check 'tarvelin-cli passwd ' ''
check 'tarvelin-cli pack arc a b c al' 'alpha|alpha two'
check 'tarvelin-cli unpack -- --' '--odd'
check 'tarvelin-cli -- encrypt' ''
# Short options, alone or grouped, stand for the long ones: they take their values and count as given.
check 'tarvelin-cli decrypt -K al' 'alpha|alpha two'
check 'tarvelin-cli decrypt -qK al' 'alpha|alpha two'
check 'tarvelin-cli -p b' 'beta'
check 'tarvelin-cli -r pw enc' 'encrypt'
check 'tarvelin-cli encrypt -l ' ''
check 'tarvelin-cli encrypt -l 9 alpha b' 'beta'
check 'tarvelin-cli decrypt -k 01 --' '--help|--password-file|--password-record|--quiet'
check 'tarvelin-cli encrypt -qo k --' '--help|--key-length|--password-file|--password-record'
# The password record is a file; --into takes a folder, and leaves the archive the only file named.
check 'tarvelin-cli list arc --password-record al' 'alpha|alpha two'
check 'tarvelin-cli unpack arc --into ' 'beta'
check 'tarvelin-cli unpack arc -d b' 'beta'
check 'tarvelin-cli unpack --into = b' 'beta'
check 'tarvelin-cli unpack --into beta al' 'alpha|alpha two'
check 'tarvelin-cli unpack --into beta arc ' ''
check 'tarvelin-cli unpack arc one two --' '--help|--key|--key-file|--password-file|--password-record|--quiet'

[ "$failed" -eq 0 ] || exit 1
echo "completion: all passed"
