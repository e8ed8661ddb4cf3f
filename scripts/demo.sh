#!/usr/bin/env bash
# Installs what is missing, builds, and runs setup.exe on the sample media in a
# fresh emulated Windows machine: first the help (standard input at its end), then
# a silent installation; then shows the setup log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh" -DBUILD_TESTING=OFF
if [ ! -x "$BUILD_DIR/setup.exe" ]; then
  echo "setup.exe is not built yet: the program's entry point does not exist in this tree."
  exit 0
fi

# A fresh machine, and the built media with setup.exe beside them.
export WINROOT=$(mktemp -d /tmp/setup-demo.XXXXXX)
media="$WINROOT/media"
mkdir -p "$media"
cp "$BUILD_DIR"/media/* "$media/"
cp "$BUILD_DIR/setup.exe" "$media/setup.exe"
echo "Emulated machine: $WINROOT"
echo "Media:            $media"

echo
echo "=== setup.exe -h (standard input at its end) ==="
rc=0; "$media/setup.exe" -h </dev/null || rc=$?
echo "(exit code $rc)"

echo
echo "=== setup.exe -s ==="
rc=0; "$media/setup.exe" -s </dev/null || rc=$?
echo "(exit code $rc)"

echo
log=$(find "$WINROOT" -iname tsyinstall.log -print -quit)
if [ -n "$log" ]; then
  echo "=== $log ==="
  cat "$log"
else
  echo "No tsyinstall.log was written."
fi

# A restart of the emulated machine: applies the file operations a removal
# left pending and records itself in restart.log (Windows itself never restarts).
echo
echo "=== winrestart ==="
rc=0; "$BUILD_DIR/winrestart" || rc=$?
echo "(exit code $rc)"
cat "$WINROOT/restart.log" 2>/dev/null || true
