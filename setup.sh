#!/usr/bin/env bash
# setup.sh: installs the Debian packages that building, running and testing coursedl need.
set -euo pipefail
packages=(g++ cmake make pkg-config libcurl4-openssl-dev nlohmann-json3-dev libasio-dev libcli11-dev
          libgtest-dev libcpp-httplib-dev chromium chromium-driver openssl tmux procps ca-certificates)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
