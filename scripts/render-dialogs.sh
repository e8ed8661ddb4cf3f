#!/usr/bin/env bash
# Renders each of the wizards' dialogs and every page of the install and
# uninstall wizards under Xvfb to PNG files for people to look at (not a
# test), on a fresh emulated machine.
#   scripts/render-dialogs.sh [--lang <code>] [output directory]
# The wizards speak the sample media's language of that code (default en);
# the pictures go to <build>/dialogs, or <build>/dialogs-<code> for another
# language. Builds into build/ (or $BUILD_DIR) with the tests, which hold
# the renderer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lang=en
if [ "${1:-}" = "--lang" ]; then
    lang=${2:?--lang needs a language code}
    shift 2
fi
"$root/scripts/deps.sh"
build=${BUILD_DIR:-$root/build}
if [ "$lang" = en ]; then
    out=${1:-$build/dialogs}
else
    out=${1:-$build/dialogs-$lang}
fi
cmake -S "$root" -B "$build" -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target renderdialogs_helper
mkdir -p "$out"
out=$(cd "$out" && pwd)
WINROOT=$(mktemp -d)
export WINROOT
trap 'rm -rf "$WINROOT"' EXIT
export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/bin/renderdialogs_helper" "$out" --lang "$lang"
