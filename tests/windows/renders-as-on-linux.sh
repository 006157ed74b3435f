#!/usr/bin/env bash
# The editor painted off-screen by the Windows build of the plug-in's code (under Wine) and by the Linux
# build's: pixel for pixel the same, at both sizes, since the framework's software renderer draws the same
# artwork on both. The information panel's text goes through GDI on Windows and FreeType on Linux, so the
# panel renders differ where the letters are; they are kept side by side for a person to look at.
#
#   renders-as-on-linux.sh WINE-RUN PREFIX WINDOWS-RENDERER.exe LINUX-RENDERER OUTPUT-FOLDER
#
# OUTPUT-FOLDER gets windows/ and linux/ (window_reference_renders' pictures) and
# panel-windows-over-linux.png.
set -euo pipefail

wine_run="$1" prefix="$2" windows_renderer="$3" linux_renderer="$4" output="$5"
rm -rf "$output/windows" "$output/linux"
mkdir -p "$output"

# Wine shows the Linux file system as drive Z:.
"$wine_run" "$prefix" "$windows_renderer" "Z:${output//\//\\}\\windows" >"$output/windows.log" 2>&1 ||
    { cat "$output/windows.log" >&2; echo "FAILED: the Windows renderer failed" >&2; exit 1; }
"$linux_renderer" "$output/linux"

failed=0
for name in editor-0.6 editor-1.0; do
    differing=$(compare -metric AE "$output/windows/$name.png" "$output/linux/$name.png" null: 2>&1 || true)
    echo "$name.png: $differing pixels differ between the Windows and the Linux render"
    [[ "$differing" == "0" ]] || failed=1
done
convert "$output/windows/panel-1.0.png" "$output/linux/panel-1.0.png" -append \
    "$output/panel-windows-over-linux.png"
((failed == 0)) || { echo "FAILED: the editor does not paint the same on both platforms" >&2; exit 1; }
