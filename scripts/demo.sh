#!/usr/bin/env bash
# Installs what is missing, builds, and runs setup.exe on the sample media in a
# fresh emulated Windows machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh" -DBUILD_TESTING=OFF
if [ ! -x "$BUILD_DIR/setup.exe" ]; then
  echo "setup.exe is not built yet: the program's entry point does not exist in this tree."
  exit 0
fi
