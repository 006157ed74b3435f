#!/usr/bin/env bash
# Runs a Windows program of the cross build under Debian's Wine, in a Wine prefix of the build's own:
#
#   tests/windows/wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#   tests/windows/wine-run.sh PREFIX              only make the prefix (when it is not there yet)
#
# The build names it as its emulator (cmake/x86_64-w64-mingw32.cmake), with PREFIX in the build folder, so
# CTest and GoogleTest's test discovery run the Windows test programs through it. The prefix is made on
# first use, without the Mono and Gecko add-ons (nothing here needs .NET or a browser engine).
set -euo pipefail

WINEPREFIX="$(realpath -m -- "${1:?usage: wine-run.sh PREFIX [PROGRAM [ARGUMENTS...]]}")"
export WINEPREFIX
shift

# Debian installs the 64-bit loader outside PATH; its `wine` front end only adds a hint about the 32-bit
# one, which is not needed for 64-bit programs.
wine=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    if [[ -n "$candidate" && -x "$candidate" ]]; then
        wine="$candidate"
        break
    fi
done
if [[ -z "$wine" ]]; then
    echo "wine-run.sh: Wine is not installed (Debian packages wine and wine64)" >&2
    exit 127
fi
export WINELOADER="${WINELOADER:-$wine}"
export WINEDEBUG="${WINEDEBUG:-fixme-all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# One process makes the prefix; others started meanwhile wait for it.
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
            env -u DISPLAY "$wine" wineboot --init >/dev/null 2>&1
            WINEPREFIX="$WINEPREFIX" "$(dirname "$wine")/wineserver" --wait 2>/dev/null || true
        fi
    ) 9>"$WINEPREFIX.lock"
fi

if [[ $# -eq 0 ]]; then
    exit 0
fi
exec "$wine" "$@"
