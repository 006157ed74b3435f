#!/usr/bin/env bash
# Builds Ombrel in Release, installs it with CMake's install rules and renders a demo through the plug-in.
#
#   scripts/install.sh            bundles into ~/.vst3 and ~/.lv2, programs into ~/.local/bin, the Python
#                                 module into the user's site-packages of Debian's /usr/bin/python3
#   scripts/install.sh PREFIX     bundles into PREFIX/lib/vst3 and PREFIX/lib/lv2, programs into PREFIX/bin,
#                                 the Python module into PREFIX/lib/python3.X/dist-packages
set -euo pipefail

# A prefix given relative to where the script was started from, not to the repository.
if [[ $# -ge 1 ]]; then
    prefix="$(realpath -m -- "$1")"
fi
cd "$(dirname "$0")/.."

scripts/deps.sh

build_dir="${OMBREL_BUILD_DIR:-build-release}"
export CCACHE_BASEDIR="$PWD"

# The Python module is for Debian's interpreter: a python3 earlier on PATH (pyenv) may be another one.
python=/usr/bin/python3
python_version="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
if [[ $# -ge 1 ]]; then
    vst3_dir="lib/vst3"
    lv2_dir="lib/lv2"
    python_dir="lib/python$python_version/dist-packages"
else
    prefix="$HOME/.local"
    vst3_dir="$HOME/.vst3"
    lv2_dir="$HOME/.lv2"
    python_dir="$("$python" -m site --user-site)"
fi

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DOMBREL_BUILD_TESTS=OFF \
    -DOMBREL_VST3_INSTALL_DIR="$vst3_dir" -DOMBREL_LV2_INSTALL_DIR="$lv2_dir" \
    -DOMBREL_PYTHON="$python" -DOMBREL_BUILD_PYTHON=ON -DOMBREL_PYTHON_INSTALL_DIR="$python_dir"
cmake --build "$build_dir" -j"$(nproc)"

# A bundle is replaced whole, so nothing of an earlier version stays inside it.
for dir in "$vst3_dir" "$lv2_dir"; do
    [[ "$dir" = /* ]] || dir="$prefix/$dir"
    rm -rf "$dir/Ombrel.vst3" "$dir/Ombrel.lv2"
done
[[ "$python_dir" = /* ]] || python_dir="$prefix/$python_dir"
rm -rf "$python_dir/ombrel"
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
echo "  Python module      $python_dir/ombrel   (for $python)"
echo "Demo:"
echo "  dry signal         $out_dir/demo-dry.wav"
echo "  through Ombrel     $out_dir/demo-ombrel.wav   (Gain 0.70)"

# Debian's python3 imports the module by itself from the user's site-packages and from /usr/local; from
# another prefix it needs PYTHONPATH.
if ! (cd / && env -u PYTHONPATH "$python" -c "import ombrel" 2>/dev/null); then
    echo
    echo "$python does not look in $python_dir by itself. To import ombrel, add this line to ~/.profile:"
    echo "  export PYTHONPATH=\"${python_dir/#$HOME\//\$HOME/}\${PYTHONPATH:+:\$PYTHONPATH}\""
fi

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
