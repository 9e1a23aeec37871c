#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/check-includes on small trees of its own: each case is a tree of a
# few headers under src/, the script copied in beside them, and the status it
# must end with; a failure must name the loop's members, or the file and the
# system header it should not include.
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

# tree NAME FILE:INCLUDED... : a fresh tree in which each FILE (under the
# tree's src/, or under the tree itself when FILE starts with /) includes the
# header INCLUDED (as the code names it, in quotes, or in <> when it is
# written so; "" for none).
tree() {
    local dir="$work/$1" edge file included
    shift
    mkdir -p "$dir/scripts" && cp "$script" "$dir/scripts/check-includes" || exit 1
    for edge in "$@"; do
        file="${edge%%:*}"
        case "$file" in
            /*) file="$dir$file" ;;
            *) file="$dir/src/$file" ;;
        esac
        included="${edge#*:}"
        mkdir -p "$(dirname "$file")" || exit 1
        echo '#pragma once' >>"$file"
        case "$included" in
            "") ;;
            "<"*) echo "#include $included" >>"$file" ;;
            *) echo "#include \"$included\"" >>"$file" ;;
        esac
    done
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

# A build folder's files are no part of the tree: a loop there is not one.
tree built a/one.h:a/two.h a/two.h: /build/x/one.h:two.h /build/x/two.h:one.h >/dev/null
expect 0 built

# C++'s and Qt's headers may be included anywhere under src/.
tree portable a/one.cpp:"<vector>" a/two.cpp:"<cerrno>" a/three.cpp:"<QString>" \
    a/four.cpp:"<QtWidgets/QWidget>" >/dev/null
expect 0 portable

# A system header planted outside the POSIX folder fails the check, naming
# the file and the header; the same header inside the folder passes.
tree planted a/one.cpp:"<unistd.h>" a/two.cpp:"<sys/stat.h>" a/four.cpp:"<csignal>" \
    platform/posix/three.cpp:"<fcntl.h>" >/dev/null
expect 1 planted "may include the system's headers" "src/a/one.cpp: <unistd.h>" \
    "src/a/two.cpp: <sys/stat.h>" "src/a/four.cpp: <csignal>"
said="$(bash "$work/planted/scripts/check-includes" 2>&1)"
grep -qF "three.cpp" <<<"$said" && fail "planted: the POSIX folder's file reported: $said"
tree inside platform/posix/one.cpp:"<unistd.h>" platform/posix/two.cpp:"<sys/stat.h>" \
    platform/posix/three.cpp:"<linux/fs.h>" >/dev/null
expect 0 inside

# C headers in their .h form are the system's too, outside src/ they are not judged.
tree cstyle a/one.cpp:"<stdio.h>" /tests/a/two.cpp:"<unistd.h>" >/dev/null
expect 1 cstyle "src/a/one.cpp: <stdio.h>"
said="$(bash "$work/cstyle/scripts/check-includes" 2>&1)"
grep -qF "two.cpp" <<<"$said" && fail "cstyle: a file outside src/ reported: $said"

[ "$failures" -eq 0 ] || exit 1
