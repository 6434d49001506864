#!/usr/bin/env bash
# Installs the Debian packages the package needs, only when one is missing.
set -euo pipefail

packages=(build-essential cmake pkg-config zlib1g-dev libgtest-dev libgmock-dev
          libbenchmark-dev libpng-dev binutils libwxgtk3.2-dev libx11-dev xvfb xauth imagemagick
          openbox xdotool wmctrl x11-utils
          clang libfuzzer-14-dev libclang-rt-14-dev python3-pytest python3-numpy zip doxygen
          kmod qemu-system-x86 busybox-static cpio xz-utils libgstreamer1.0-dev
          libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
          gstreamer1.0-plugins-good iproute2 python3-pip python3-setuptools help2man lintian)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
