#!/usr/bin/env bash
# Cross-builds Ombrel for Windows x86-64 with Debian's MinGW-w64 in ./build-windows: the VST3 bundle and the
# Standalone program, packed into dist/Ombrel-<version>-windows-x64.zip with a short text for Windows users.
#
#   scripts/build-windows.sh                 the plug-in and the Standalone, and the zip
#   scripts/build-windows.sh --tests [-D…]   also the Windows test programs (scripts/test-windows.sh runs
#                                            them under Wine); further arguments go to CMake's configure
#   OMBREL_WINDOWS_BUILD_DIR=DIR scripts/build-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

tests=OFF
if [[ "${1:-}" == "--tests" ]]; then
    tests=ON
    shift
    scripts/deps.sh --windows --tests
else
    scripts/deps.sh --windows
fi

build_dir="${OMBREL_WINDOWS_BUILD_DIR:-build-windows}"
export CCACHE_BASEDIR="$PWD"
jobs=$(nproc)

# libpng and libjpeg-turbo for MinGW, from Debian's source packages; built once and kept in the build folder.
libs_dir="$(realpath -m -- "$build_dir")/image-libs"
scripts/windows-image-libs.sh "$libs_dir"

cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/x86_64-w64-mingw32.cmake" \
    -DOMBREL_WINDOWS_LIBS_DIR="$libs_dir" -DCMAKE_BUILD_TYPE=Release -DOMBREL_BUILD_TESTS="$tests" \
    -DOMBREL_WARNINGS_AS_ERRORS="$tests" "$@"
cmake --build "$build_dir" -j"$jobs"

# The zip: the bundle in the layout Windows hosts expect, the program (both linked without symbols, the
# files the tests run) and the text. The binaries carry their whole runtime; that they import nothing but
# Windows' own DLLs is checked here.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
artefacts="$build_dir/plugin/Ombrel_artefacts/Release"
package="Ombrel-$version-windows-x64"
staging="$build_dir/dist/$package"
rm -rf "$staging"
mkdir -p "$staging/Ombrel.vst3/Contents/x86_64-win"
cp "$artefacts/VST3/Ombrel.vst3/Contents/x86_64-win/Ombrel.vst3" "$staging/Ombrel.vst3/Contents/x86_64-win/"
cp "$artefacts/Standalone/Ombrel.exe" "$staging/"
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' packaging/windows/README.txt >"$staging/README.txt"

for binary in "$staging/Ombrel.exe" "$staging/Ombrel.vst3/Contents/x86_64-win/Ombrel.vst3"; do
    foreign=$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' |
        grep -viE '^(advapi32|comdlg32|dxgi|gdi32|imm32|kernel32|msvcrt|ole32|oleaut32|shell32|shlwapi|user32|version|wininet|winmm|ws2_32|wsock32)\.dll$' || true)
    if [[ -n "$foreign" ]]; then
        echo "error: $binary imports DLLs that are not part of Windows: $foreign" >&2
        exit 1
    fi
done

mkdir -p dist
rm -f "dist/$package.zip"
(cd "$build_dir/dist" && cmake -E tar cf "$OLDPWD/dist/$package.zip" --format=zip "$package")

echo
echo "Windows build in $build_dir:"
echo "  VST3 bundle   $artefacts/VST3/Ombrel.vst3"
echo "  Standalone    $artefacts/Standalone/Ombrel.exe"
echo "  Zip           dist/$package.zip"
