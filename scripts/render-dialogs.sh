#!/usr/bin/env bash
# Renders each of the wizards' dialogs and every page of the install and
# uninstall wizards under Xvfb to PNG files for people to look at (not a
# test), on a fresh emulated machine.
#   scripts/render-dialogs.sh [output directory]   (default: <build>/dialogs)
# Builds into build/ (or $BUILD_DIR) with the tests, which hold the renderer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build=${BUILD_DIR:-$root/build}
out=${1:-$build/dialogs}
cmake -S "$root" -B "$build" -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target renderdialogs_helper
mkdir -p "$out"
out=$(cd "$out" && pwd)
WINROOT=$(mktemp -d)
export WINROOT
trap 'rm -rf "$WINROOT"' EXIT
export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/bin/renderdialogs_helper" "$out"
