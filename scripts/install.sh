#!/usr/bin/env bash
# Builds Ombrel in Release, installs it with CMake's install rules and renders a demo through the plug-in.
#
#   scripts/install.sh            bundles into ~/.vst3 and ~/.lv2, programs into ~/.local/bin
#   scripts/install.sh PREFIX     bundles into PREFIX/lib/vst3 and PREFIX/lib/lv2, programs into PREFIX/bin
set -euo pipefail

# A prefix given relative to where the script was started from, not to the repository.
if [[ $# -ge 1 ]]; then
    prefix="$(realpath -m -- "$1")"
fi
cd "$(dirname "$0")/.."

scripts/deps.sh

build_dir="${OMBREL_BUILD_DIR:-build-release}"
export CCACHE_BASEDIR="$PWD"

if [[ $# -ge 1 ]]; then
    vst3_dir="lib/vst3"
    lv2_dir="lib/lv2"
else
    prefix="$HOME/.local"
    vst3_dir="$HOME/.vst3"
    lv2_dir="$HOME/.lv2"
fi

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DOMBREL_BUILD_TESTS=OFF \
    -DOMBREL_VST3_INSTALL_DIR="$vst3_dir" -DOMBREL_LV2_INSTALL_DIR="$lv2_dir"
cmake --build "$build_dir" -j2

# A bundle is replaced whole, so nothing of an earlier version stays inside it.
for dir in "$vst3_dir" "$lv2_dir"; do
    [[ "$dir" = /* ]] || dir="$prefix/$dir"
    rm -rf "$dir/Ombrel.vst3" "$dir/Ombrel.lv2"
done
cmake --install "$build_dir" --prefix "$prefix"

bin_dir="$prefix/bin"
out_dir="${OMBREL_OUTPUT_DIR:-$PWD/out}"
mkdir -p "$out_dir"
"$bin_dir/ombrel-demo" "$out_dir/demo-dry.wav"
"$bin_dir/ombrel-render" "$out_dir/demo-dry.wav" "$out_dir/demo-ombrel.wav" --gain 0.7

[[ "$vst3_dir" = /* ]] || vst3_dir="$prefix/$vst3_dir"
[[ "$lv2_dir" = /* ]] || lv2_dir="$prefix/$lv2_dir"
echo
echo "Installed:"
echo "  VST3 bundle        $vst3_dir/Ombrel.vst3"
echo "  LV2 bundle         $lv2_dir/Ombrel.lv2"
echo "  Standalone         $bin_dir/Ombrel"
echo "  Renderer           $bin_dir/ombrel-render"
echo "  Demo generator     $bin_dir/ombrel-demo"
echo "  Plots (ombrel-plot) $bin_dir/ombrel-plot"
echo "Demo:"
echo "  dry signal         $out_dir/demo-dry.wav"
echo "  through Ombrel     $out_dir/demo-ombrel.wav   (Gain 0.70)"

# The programs are found by name only when their folder is on PATH.
case ":$PATH:" in
    *":$bin_dir:"* | *":$bin_dir/:"*) ;;
    *)
        echo
        echo "$bin_dir is not on your PATH, so the programs above need their full path."
        echo "To run them by name, add this line to ~/.profile (it takes effect at your next login):"
        echo "  export PATH=\"${bin_dir/#$HOME\//\$HOME/}:\$PATH\""
        ;;
esac
