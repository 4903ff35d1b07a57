#!/usr/bin/env bash
# setup.sh: installs the Debian packages that building, running and testing coursedl need.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-packages.sh g++ cmake make pkg-config libcurl4-openssl-dev nlohmann-json3-dev libasio-dev libcli11-dev \
  libgtest-dev libcpp-httplib-dev chromium openssl tmux procps ca-certificates \
  help2man dpkg-dev unzip dante-server tinyproxy-bin ccache bash-completion
