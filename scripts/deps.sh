#!/usr/bin/env bash
# Installs the Debian packages a build (and, with --tests, the test suite) needs, when missing.
#
#   scripts/deps.sh [--tests]              the Linux build (and its tests)
#   scripts/deps.sh --windows [--tests]    the Windows cross-build (scripts/build-windows.sh); with --tests
#                                          also Wine and what the Linux bundle it is compared with needs
set -euo pipefail

tests=0
windows=0
for option in "$@"; do
    case "$option" in
        --tests) tests=1 ;;
        --windows) windows=1 ;;
        *)
            echo "usage: scripts/deps.sh [--windows] [--tests]" >&2
            exit 2
            ;;
    esac
done

common=(cmake make ccache patch juce-modules-source fonts-quicksand)
linux=(
    g++ pkg-config
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libgl-dev libflac-dev libvorbis-dev libogg-dev
    libsndfile1-dev libjack-jackd2-dev
    python3 python3-dev pybind11-dev python3-numpy
)
linux_tests=(libgtest-dev libgmock-dev libbenchmark-dev lilv-utils liblilv-dev xvfb xauth xdotool x11-apps imagemagick
             lv2-dev sordi lv2file ecasound audacity x11-utils libsuil-0-0 python3-pytest python3-distributed
             clang-format)
# dpkg-dev unpacks the source packages the image libraries are built from (scripts/windows-image-libs.sh).
windows_build=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
               mingw-w64-x86-64-dev libz-mingw-w64-dev dpkg-dev)
windows_tests=(wine wine64 googletest)

packages=("${common[@]}")
if ((windows)); then
    packages+=("${windows_build[@]}")
    if ((tests)); then
        packages+=("${windows_tests[@]}" "${linux[@]}" "${linux_tests[@]}")
    fi
else
    packages+=("${linux[@]}")
    if ((tests)); then
        packages+=("${linux_tests[@]}")
    fi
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
