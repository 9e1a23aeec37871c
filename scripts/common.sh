# SPDX-License-Identifier: MIT
# Shared by the scripts: installs missing Debian packages and configures the build.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSARINE_BUILD:-$root/build}"

# Packages every build needs.
base_packages=(build-essential cmake ninja-build pkgconf qt6-base-dev libgl-dev icoutils
               libgtest-dev libgmock-dev libbenchmark-dev)

# Installs those of the named packages that are not installed yet.
ensure_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        # A minimal Debian has no sudo: then the user is told what to install.
        if ! command -v sudo >/dev/null 2>&1; then
            echo "$(basename "$0"): missing packages; as root: apt-get install ${missing[*]}" >&2
            exit 1
        fi
        sudo="sudo"
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The options of the build in $build. scripts/run, scripts/test and
# scripts/screenshot configure it alike, so that each reuses what another built.
build_options=(-DTESSARINE_WERROR=ON)

# configure_and_build DIR [cmake options...]
# Builds with as many jobs as CMAKE_BUILD_PARALLEL_LEVEL says, else Ninja's
# default (one a core and two more). "--parallel" without a number would
# override the variable. TESSARINE_TARGETS (a list of target names) builds only
# those and what they need; by default everything is built.
configure_and_build() {
    local dir="$1"; shift
    cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
    if [ -n "${TESSARINE_TARGETS:-}" ]; then
        # shellcheck disable=SC2086
        cmake --build "$dir" --target $TESSARINE_TARGETS
    else
        cmake --build "$dir"
    fi
}

# skip_reasons BUILD: each skipped test of the last run with the reason it gave
# (CTest's summary names them only), from CTest's log; the lines of a Windows
# test program end in CR LF.
skip_reasons() {
    local log="$1/Testing/Temporary/LastTest.log"
    [ -f "$log" ] || return 0
    awk '{ sub(/\r$/, "") }
         /^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); sub(/  # GetParam.*/, ""); name = $0; next }
         reason { print "  " name ": " $0; reason = 0; next }
         /: Skipped$/ { reason = 1; next }
         /^skipped: / { print "  " name ": " substr($0, 10) }' "$log"
}
