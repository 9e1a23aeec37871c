# SPDX-License-Identifier: MIT
# Sourced by the tests: everything they and the programs write goes into
# AUTOPKGTEST_TMP, the runtime, cache and config folders and TMPDIR included.
: "${AUTOPKGTEST_TMP:?AUTOPKGTEST_TMP is not set}"
cd "$AUTOPKGTEST_TMP"
export HOME="$AUTOPKGTEST_TMP/home" TMPDIR="$AUTOPKGTEST_TMP/tmp"
export XDG_RUNTIME_DIR="$AUTOPKGTEST_TMP/runtime" XDG_CACHE_HOME="$AUTOPKGTEST_TMP/home/.cache"
export XDG_CONFIG_HOME="$AUTOPKGTEST_TMP/home/.config" XDG_DATA_HOME="$AUTOPKGTEST_TMP/home/.local/share"
mkdir -p "$HOME" "$TMPDIR"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
