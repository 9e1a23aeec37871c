#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completions of tessarine-assemble and tessarine-sample-ship,
# sourced into a plain bash: each function is called as bash calls it, with the
# words typed so far, in a folder of known names.
#   completion_test.sh ASSEMBLE_COMPLETION_FILE SAMPLE_SHIP_COMPLETION_FILE
set -u
export LC_ALL=C
# shellcheck source=/dev/null
source "$1"
# shellcheck source=/dev/null
source "$2"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p -- ships/viper "ships/cobra mk3" -ship && touch sheet.bmp ships/notes.txt || exit 1

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect "COMPLETIONS" WORD... : completing the last word gives the
# completions, sorted (bash lists names in the folder's order; the shell sorts
# them for display) and joined by "|".
expect() {
    local wanted=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    case $1 in
        tessarine-assemble) _tessarine_assemble ;;
        tessarine-sample-ship) _tessarine_sample_ship ;;
    esac
    local got
    got="$(for c in "${COMPREPLY[@]}"; do echo "$c"; done | sort | paste -sd '|')"
    [ "$got" = "$wanted" ] || fail "'$*': got '$got', wanted '$wanted'"
}

for program in tessarine-assemble tessarine-sample-ship; do
    registered="$(complete -p "$program")"
    [ "$registered" = "complete -o filenames -F _${program//-/_} $program" ] ||
        fail "registered as '$registered'"
done

# Options.
expect "--check" tessarine-assemble --ch
expect "--jobs" tessarine-assemble --batch --j
expect "--|--batch|--check|--crop|--format|--help|--jobs|--list|--scale|--version|-V|-h|-j" \
    tessarine-assemble -
expect "bmp|png" tessarine-assemble --batch --format ""
expect "png" tessarine-assemble --batch --format = p
expect "" tessarine-assemble --jobs ""
expect "" tessarine-assemble --jobs = ""
# A folder first, then any name for the sheets; nothing after the third name.
expect "ships" tessarine-assemble s
expect "ships" tessarine-assemble -j 4 s
expect "ships/cobra mk3|ships/viper" tessarine-assemble --check ships/
expect "sheet.bmp|ships" tessarine-assemble ships/viper s
expect "ships/cobra mk3|ships/notes.txt|ships/viper" tessarine-assemble ships/viper flat.bmp ships/
expect "" tessarine-assemble ships/viper flat.bmp tilt.bmp ""
expect "" tessarine-assemble --check ships/viper ""
expect "ships/cobra mk3|ships/viper" tessarine-assemble --list ships/
expect "" tessarine-assemble --list ships/viper ""
# bash splits --jobs=2 at "=" into three words.
expect "ships" tessarine-assemble --batch --jobs = 2 ships/viper s
expect "ships" tessarine-assemble --batch --format png --crop ships/viper s
expect "--scale" tessarine-assemble --check --sc
expect "ships" tessarine-assemble --batch --scale ships/viper s
# After "--", a name that begins with a dash is a name.
expect "-ship" tessarine-assemble -- -s

# tessarine-sample-ship: its options, then one folder.
expect "--|--help|--version|-V|-h" tessarine-sample-ship -
expect "ships" tessarine-sample-ship s
expect "ships/cobra mk3|ships/viper" tessarine-sample-ship ships/
expect "" tessarine-sample-ship ships/viper ""
expect "" tessarine-sample-ship --help ""
expect "-ship" tessarine-sample-ship -- -s

[ "$failures" -eq 0 ] || exit 1
echo "bash completion: every case holds"
