#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/check-includes on small trees of its own: each case is a git tree of
# a few headers under src/, the script copied in beside them, and the status
# it must end with; a failure must name the loop's members.
#   check_includes_test.sh CHECK_INCLUDES
set -u
export LC_ALL=C
script="$1"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# tree NAME FILE:INCLUDED... : a fresh tree in which each FILE (under src/)
# includes the header INCLUDED (as the code names it, "" for none).
tree() {
    local dir="$work/$1" edge file included
    shift
    mkdir -p "$dir/scripts" && cp "$script" "$dir/scripts/check-includes" || exit 1
    for edge in "$@"; do
        file="$dir/src/${edge%%:*}"
        included="${edge#*:}"
        mkdir -p "$(dirname "$file")" || exit 1
        echo '#pragma once' >>"$file"
        if [ -n "$included" ]; then echo "#include \"$included\"" >>"$file"; fi
    done
    git -C "$dir" init -q && git -C "$dir" add -A || exit 1
    echo "$dir"
}

# expect STATUS NAME WORDS... : the check of tree NAME ends with STATUS, and
# what it says holds each of WORDS.
expect() {
    local wanted=$1 name=$2 said status word
    shift 2
    said="$(bash "$work/$name/scripts/check-includes" 2>&1)"
    status=$?
    [ "$status" -eq "$wanted" ] || fail "$name: status $status, wanted $wanted: $said"
    for word in "$@"; do
        grep -qF -- "$word" <<<"$said" || fail "$name: '$word' not in: $said"
    done
}

# Folders that include one way only, and headers of one folder that include
# each other in a line.
tree clean a/one.h:b/two.h a/one.cpp:a/one.h a/three.h:a/one.h b/two.h: b/two.cpp:b/two.h >/dev/null
expect 0 clean

# Two headers that include each other.
tree files a/one.h:b/two.h b/two.h:a/one.h >/dev/null
expect 1 files "these files include each other" "src/a/one" "src/b/two"

# Two sources round a loop, through their headers.
tree sources a/one.h: a/one.cpp:b/two.h b/two.h: b/two.cpp:a/one.h >/dev/null
expect 1 sources "these files include each other" "src/a/one" "src/b/two"

# Two folders that include each other through four headers, none of which
# is in a loop of files.
tree folders a/one.h:b/two.h b/two.h: b/three.h:a/four.h a/four.h: >/dev/null
expect 1 folders "these folders include each other" "src/a" "src/b"
said="$(bash "$work/folders/scripts/check-includes" 2>&1)"
grep -qF "these files" <<<"$said" && fail "folders: a loop of files reported: $said"

[ "$failures" -eq 0 ] || exit 1
