#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing,
# and generates the glibc locales that the named-locale tests run in.
set -euo pipefail
packages=(build-essential cmake qt6-base-dev qt6-5compat-dev libgl-dev zlib1g-dev libssl-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          tar gzip liblnk-utils libxml2-utils xvfb tmux fonts-noto-cjk clang libclang-rt-14-dev locales)
locales=(de_DE.UTF-8 de_CH.UTF-8 en_GB.UTF-8 ru_RU.UTF-8)
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${missing[@]}"
fi
# locale -a names a generated de_DE.UTF-8 "de_DE.utf8".
ungenerated=()
for l in "${locales[@]}"; do
  if ! locale -a 2>/dev/null | grep -qix "${l%%.*}.utf8"; then
    ungenerated+=("$l")
  fi
done
if [ ${#ungenerated[@]} -gt 0 ]; then
  echo "Generating locales: ${ungenerated[*]}"
  for l in "${ungenerated[@]}"; do
    # Enabled in /etc/locale.gen, so that a later locale-gen keeps it.
    $sudo_cmd sed -i "s/^# *\(${l//./\\.} UTF-8\)\$/\1/" /etc/locale.gen
    grep -qx "$l UTF-8" /etc/locale.gen || echo "$l UTF-8" | $sudo_cmd tee -a /etc/locale.gen > /dev/null
  done
  $sudo_cmd locale-gen
fi
