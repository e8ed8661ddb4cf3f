#!/usr/bin/env bash
# Installs what is missing, builds, and shows a real silent installation of the
# sample media into a fresh emulated Windows machine: the setup log, the
# installed files, the package database, the registry entries and the three
# Start-menu shortcuts read back with lnkinfo. Then bundle mode (setup.exe -b)
# installs the sample plug-in into the product's install directory. Then the
# installed setup.exe removes the product, the emulated machine restarts
# (winrestart applies the deletions the removal left for the restart), and the
# demo shows what is left.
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
drive="$WINROOT/drive_c"
target="$drive/Program Files/KX Tessaly"
group="$drive/Documents and Settings/All Users/Start Menu/Programs/KX Tessaly"
echo "Emulated machine: $WINROOT (drive C: is $drive)"
echo "Media:            $media"
ls "$media"

section() { printf '\n=== %s ===\n' "$1"; }

# The files below a directory of the emulated machine with their sizes.
tree() {
  if [ -d "$1" ]; then
    (cd "$1" && find . -mindepth 1 -printf '%y %8s  %P\n' | LC_ALL=C sort -k3 |
       sed 's/^d \+[0-9]*/dir      /; s/^f //')
  else
    echo "(no $1)"
  fi
}

# The installed packages of the package database, one per line.
packages() {
  local db="$drive/WINDOWS/kxtzrk.db" n i
  n=$(xmllint --xpath 'count(/ZRKHeaderSet/ZRKHeader)' "$db" 2>/dev/null || echo 0)
  [ "$n" -gt 0 ] || { echo "(none)"; return; }
  for ((i = 1; i <= n; i++)); do
    xmllint --xpath "concat(normalize-space(/ZRKHeaderSet/ZRKHeader[$i]/Name), ' ',
                            normalize-space(/ZRKHeaderSet/ZRKHeader[$i]/Version), '  ',
                            normalize-space(/ZRKHeaderSet/ZRKHeader[$i]/Description))" "$db"
  done
}

# The registry keys of the product and of its uninstall entry.
registry() {
  awk '/^\[/ { show = ($0 ~ /Kestmoor\\KX Tessaly/ || $0 ~ /Uninstall\\KX Tessaly/) }
       show' "$WINROOT/system.reg"
}

section "setup.exe -s (silent installation)"
rc=0; "$media/setup.exe" -s </dev/null || rc=$?
echo "(exit code $rc; the outcome is in the log)"

section "The setup log, moved into the install directory"
cat "$target/tsyinstall.log" 2>/dev/null || cat "$drive/WINDOWS/TEMP/tsyinstall.log"

section "C:\\Program Files\\KX Tessaly"
tree "$target"
section "VERSION and httpd.ini"
cat "$target/VERSION" "$target/httpd.ini" 2>/dev/null || true
section "The server's own log (its stand-in records each call)"
cat "$target/kxtessald.log" 2>/dev/null || true

section "Installed packages (C:\\WINDOWS\\kxtzrk.db)"
packages

section "Registry entries"
registry

section "Start-menu shortcuts, read back with lnkinfo"
for lnk in "$group"/*.lnk; do
  echo "--- ${lnk##*/}"
  lnkinfo "$lnk" | grep -E 'Local path|Description|Working directory|Command line arguments|Icon location' || true
done
echo "--- C:\\WINDOWS\\system32\\KX Tessaly.url"
cat "$drive/WINDOWS/system32/KX Tessaly.url"

# Bundle mode is for plug-ins installed after the product: it asks nothing
# and installs the packages of its media's install.ini, here one whose
# install root is %TSYROOT%, the product's install directory.
section "setup.exe -b (bundle mode: the sample plug-in, after the product)"
plugin="$WINROOT/plugin-media"
mkdir -p "$plugin"
cp "$BUILD_DIR"/plugin-media/* "$plugin/"
cp "$BUILD_DIR/setup.exe" "$plugin/setup.exe"
ls "$plugin"
rc=0; "$plugin/setup.exe" -b </dev/null || rc=$?
echo "(exit code $rc; the outcome is in the log)"
sed -n '/^Proceeding with Bundle Install/,$p' "$drive/WINDOWS/TEMP/tsyinstall.log" | tr -d '\r'

section "The plug-in in C:\\Program Files\\KX Tessaly\\plugins"
tree "$target/plugins"
section "Installed packages (C:\\WINDOWS\\kxtzrk.db)"
packages

# The plug-in's package needs the product's server package: option f lets
# the removal take the plug-in with it (without f a silent removal stops
# there and removes nothing more).
section "setup.exe -s -r -f (silent removal, run from the install directory)"
rc=0; "$target/setup.exe" -s -r -f </dev/null || rc=$?
echo "(exit code $rc)"
cat "$drive/WINDOWS/TEMP/tsyinstall.log"
section "Left for the restart in C:\\Program Files\\KX Tessaly"
tree "$target"

# Windows itself never restarts: winrestart performs the restart of the
# emulated machine, applying the file operations pending until then.
section "winrestart"
rc=0; "$BUILD_DIR/winrestart" || rc=$?
echo "(exit code $rc)"
cat "$WINROOT/restart.log" 2>/dev/null || true

section "What is left"
echo "A standard removal keeps the product's settings (httpd.ini), its icons, the"
echo "server's log and the start page's internet shortcut (setup.exe -s -r all -f removes"
echo "them as well). The plug-in that bundle mode installed went with the server"
echo "package it needs."
echo
echo "C:\\Program Files\\KX Tessaly:"
tree "$target"
echo "Start-menu group:"
tree "$group"
echo "C:\\WINDOWS\\system32:"
tree "$drive/WINDOWS/system32"
echo "Installed packages:"
packages
echo "Registry entries:"
registry
echo "(end)"
