#!/usr/bin/env bash
# Builds Ombrel in Release, installs the VST3 and LV2 bundles and renders a demo through the plug-in.
#
#   scripts/install.sh            installs into ~/.vst3 and ~/.lv2
#   scripts/install.sh PREFIX     installs into PREFIX/lib/vst3 and PREFIX/lib/lv2
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

build_dir="${OMBREL_BUILD_DIR:-build-release}"
export CCACHE_BASEDIR="$PWD"

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DOMBREL_BUILD_TESTS=OFF
cmake --build "$build_dir" -j2 --target Ombrel_VST3 Ombrel_LV2 Ombrel_Standalone ombrel-render ombrel-demo

artefacts="$build_dir/plugin/Ombrel_artefacts/Release"

if [[ $# -ge 1 ]]; then
    vst3_dir="$1/lib/vst3"
    lv2_dir="$1/lib/lv2"
    bin_dir="$1/bin"
else
    vst3_dir="$HOME/.vst3"
    lv2_dir="$HOME/.lv2"
    bin_dir="$HOME/.local/bin"
fi

mkdir -p "$vst3_dir" "$lv2_dir" "$bin_dir"
rm -rf "$vst3_dir/Ombrel.vst3" "$lv2_dir/Ombrel.lv2"
cp -R "$artefacts/VST3/Ombrel.vst3" "$vst3_dir/"
cp -R "$artefacts/LV2/Ombrel.lv2" "$lv2_dir/"
install -m 755 "$artefacts/Standalone/Ombrel" "$bin_dir/Ombrel"
install -m 755 "$build_dir/bin/ombrel-render" "$bin_dir/ombrel-render"
install -m 755 "$build_dir/bin/ombrel-demo" "$bin_dir/ombrel-demo"

out_dir="${OMBREL_OUTPUT_DIR:-$PWD/out}"
mkdir -p "$out_dir"
"$build_dir/bin/ombrel-demo" "$out_dir/demo-dry.wav"
"$build_dir/bin/ombrel-render" "$out_dir/demo-dry.wav" "$out_dir/demo-ombrel.wav" --gain 0.7

echo
echo "Installed:"
echo "  VST3 bundle        $vst3_dir/Ombrel.vst3"
echo "  LV2 bundle         $lv2_dir/Ombrel.lv2"
echo "  Standalone         $bin_dir/Ombrel"
echo "  Renderer           $bin_dir/ombrel-render"
echo "  Demo generator     $bin_dir/ombrel-demo"
echo "Demo:"
echo "  dry signal         $out_dir/demo-dry.wav"
echo "  through Ombrel     $out_dir/demo-ombrel.wav   (Gain 0.70)"
