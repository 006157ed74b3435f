#!/usr/bin/env bash
# Builds the image libraries the framework's graphics module links on Windows, libpng and libjpeg-turbo,
# as static MinGW-w64 libraries from Debian's own source packages (Debian ships no MinGW builds of them;
# zlib comes from Debian's libz-mingw-w64-dev). Called by scripts/build-windows.sh.
#
#   scripts/windows-image-libs.sh PREFIX     install into PREFIX (include/, lib/); nothing to do when a
#                                            build is already there
#
# The source packages are fetched with apt-get through a private configuration (its own source list, index
# and cache under PREFIX/apt) that names the machine's Debian mirrors as deb-src: the machine's apt set-up
# is left as it is, and apt checks the indexes' signatures and the files' hashes as it always does.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix="$(realpath -m -- "${1:?usage: scripts/windows-image-libs.sh PREFIX}")"
stamp="$prefix/.built"
packages=(libpng1.6 libjpeg-turbo)

if [[ -f "$stamp" ]]; then
    exit 0
fi

apt_dir="$prefix/apt"
src_dir="$prefix/src"
rm -rf "$apt_dir" "$src_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$src_dir"
touch "$apt_dir/sources.list"

# The machine's sources, as deb-src: the one-line form and the deb822 form.
shopt -s nullglob
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$list" ]] && sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$list" >>"$apt_dir/sources.list"
done
for sources in /etc/apt/sources.list.d/*.sources; do
    sed -E 's/^Types:.*/Types: deb-src/' "$sources" >"$apt_dir/sources.list.d/$(basename "$sources")"
done
shopt -u nullglob

apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
)
# As root, apt downloads as its unprivileged user, who must be able to write where the files go.
if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then
    chown -R _apt "$apt_dir" "$src_dir"
fi

echo "Fetching the Debian source packages of ${packages[*]} (private apt configuration in $apt_dir)"
apt-get "${apt_options[@]}" -qq update

# The newest version the mirrors actually hold: a security update's index can name a version whose files
# the mirror does not carry, so older ones are tried in turn.
fetched=()
for package in "${packages[@]}"; do
    versions=$(apt-cache "${apt_options[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -u |
        sort -r -V)
    done_package=""
    for version in $versions; do
        if (cd "$src_dir" && apt-get "${apt_options[@]}" -qq source --download-only "$package=$version") \
            >"$src_dir/$package.log" 2>&1; then
            done_package="$package $version"
            break
        fi
        echo "  $package $version could not be fetched; trying an older version"
    done
    if [[ -z "$done_package" ]]; then
        echo "error: no version of Debian's source package $package could be fetched:" >&2
        cat "$src_dir/$package.log" >&2
        exit 1
    fi
    fetched+=("$done_package")
    dsc=$(ls "$src_dir/${package}_${version#*:}.dsc")
    # apt has checked the .dsc and the tarballs against the signed index; the uploader's own signature on
    # the .dsc can only be checked with debian-keyring installed, and dpkg-source warns without it.
    dpkg-source --no-copy -x "$dsc" "$src_dir/$package" >"$src_dir/$package.unpack.log" 2>&1 ||
        { cat "$src_dir/$package.unpack.log" >&2; exit 1; }
done

toolchain="$PWD/cmake/x86_64-w64-mingw32.cmake"
common=(-G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
if command -v ccache >/dev/null; then
    common+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
jobs=$(nproc)

cmake -S "$src_dir/libpng1.6" -B "$src_dir/libpng1.6-build" "${common[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF >/dev/null
cmake --build "$src_dir/libpng1.6-build" -j"$jobs" >/dev/null
cmake --install "$src_dir/libpng1.6-build" >/dev/null

# The framework only decodes JPEG through the libjpeg API: no SIMD (it would need an assembler), no
# TurboJPEG API.
cmake -S "$src_dir/libjpeg-turbo" -B "$src_dir/libjpeg-turbo-build" "${common[@]}" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF >/dev/null
cmake --build "$src_dir/libjpeg-turbo-build" -j"$jobs" >/dev/null
cmake --install "$src_dir/libjpeg-turbo-build" >/dev/null
# The framework includes the library's private declarations too (JPEG_INTERNALS); Debian's
# libjpeg62-turbo-dev installs them beside the public header in the same way.
install -m 644 "$src_dir/libjpeg-turbo/jpegint.h" "$prefix/include/"

rm -rf "$src_dir" "$apt_dir"
printf '%s\n' "${fetched[@]}" >"$stamp"
echo "Built ${fetched[*]} for Windows into $prefix"
