#!/usr/bin/env bash
# Installs the Debian packages a build (and, with --tests, the test suite) needs, when missing.
set -euo pipefail

packages=(
    cmake g++ make pkg-config ccache patch
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libgl-dev libflac-dev libvorbis-dev libogg-dev
    libsndfile1-dev libjack-jackd2-dev
    fonts-quicksand
    python3 python3-dev pybind11-dev python3-numpy
)

if [[ "${1:-}" == "--tests" ]]; then
    packages+=(libgtest-dev libgmock-dev libbenchmark-dev lilv-utils liblilv-dev xvfb xauth xdotool x11-apps imagemagick
               lv2-dev sordi lv2file ecasound audacity x11-utils libsuil-0-0 python3-pytest python3-distributed)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "Installing missing Debian packages: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null; then
        sudo_cmd=(sudo)
    else
        echo "error: these packages are missing and this user cannot install them: ${missing[*]}" >&2
        echo "       run 'apt-get install ${missing[*]}' as root, then try again" >&2
        exit 1
    fi
fi

"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
