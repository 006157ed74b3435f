#!/usr/bin/env bash
# The Standalone program of the Windows build, under Wine on a virtual X display: its window appears, shows
# the editor exactly as the editor paints itself off-screen (the Linux build's window_reference_renders),
# keeps its size in the settings folder it is given, and the program ends cleanly when the window is closed
# with Alt+F4. Runs itself under `xvfb-run -a` (never a fixed display: other programs may hold one).
#
#   standalone-under-wine.sh WINE-RUN PREFIX OMBREL.EXE REFERENCE-RENDERER OUTPUT-FOLDER
#
# The screen grab stays in OUTPUT-FOLDER (standalone.png) to be looked at.
set -euo pipefail

if [[ -z "${OMBREL_UNDER_XVFB:-}" ]]; then
    export OMBREL_UNDER_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

wine_run="$1" prefix="$2" program="$3" renderer="$4" output="$5"
mkdir -p "$output"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# The reference: the editor as it opens (60 % of 800 by 380), painted off-screen by the plug-in's own code.
"$renderer" "$work/references" >/dev/null
reference="$work/references/editor-0.6.png"

# A settings folder of its own, named the Windows way (Wine shows the Linux file system as drive Z:).
settings="$work/settings"
mkdir -p "$settings"
export OMBREL_SETTINGS_FOLDER="Z:${settings//\//\\}"

"$wine_run" "$prefix" "$program" >"$work/program.log" 2>&1 &
pid=$!

window=""
for _ in $(seq 120); do
    window=$(xdotool search --onlyvisible --name '^Ombrel$' 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "the program ended before showing a window"; }
    sleep 0.5
done
[[ -n "$window" ]] || { kill "$pid"; fail "no window named Ombrel appeared within 60 s"; }

# The window, grabbed until the editor is found in it (the first frames may not be painted yet).
eval "$(xdotool getwindowgeometry --shell "$window")"
found=""
differing=""
for _ in $(seq 20); do
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$output/standalone.png"
    # The best place for the reference in the grab, by root-mean-square difference ("… @ x,y").
    found=$(compare -metric RMSE -dissimilarity-threshold 1 -subimage-search "$output/standalone.png" \
        "$reference" null: 2>&1 | sed -n 's/.*@ \([0-9]*\),\([0-9]*\).*/\1 \2/p' || true)
    if [[ -n "$found" ]]; then
        read -r ex ey <<<"$found"
        convert "$output/standalone.png" -crop "480x228+${ex}+${ey}" +repage "$work/editor.png"
        # Pixels further from the reference than rounding in the same renderer makes (8 of 255).
        differing=$(compare -metric AE -fuzz 3.2% "$work/editor.png" "$reference" null: 2>&1 || true)
        # At most 0.5 % of the editor's 109440 pixels: anti-aliased edges where a position rounds the other way.
        [[ "$differing" =~ ^[0-9]+$ ]] && ((differing <= 547)) && break
    fi
    sleep 0.5
done
echo "window ${WIDTH}x${HEIGHT}; editor at ${found:-nowhere}, ${differing:-?} of 109440 pixels differ from the off-screen render"
[[ -n "$found" && "${differing:-}" =~ ^[0-9]+$ ]] && ((differing <= 547)) ||
    fail "the window does not show the editor as it paints itself (see $output/standalone.png)"

# The editor writes its size into the settings folder a few seconds after it opens.
settings_file="$settings/Ombrel.talvexsettings"
for _ in $(seq 30); do
    grep -qs 'name="scaleFactor"' "$settings_file" && break
    sleep 0.5
done
grep -qs 'name="scaleFactor"' "$settings_file" ||
    fail "no scale in $OMBREL_SETTINGS_FOLDER\\Ombrel.talvexsettings after 15 s: $(cat "$settings_file" 2>&1)"

xdotool key --window "$window" alt+F4
for _ in $(seq 40); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
done
if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    fail "the program was still running 20 s after Alt+F4"
fi
status=0
wait "$pid" || status=$?
((status == 0)) || { cat "$work/program.log" >&2; fail "the program ended with status $status"; }
echo "the Standalone showed its editor and ended cleanly"
