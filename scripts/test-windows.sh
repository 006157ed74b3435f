#!/usr/bin/env bash
# The Windows lane: cross-builds the plug-in, the Standalone and the Windows test programs with MinGW-w64
# (scripts/build-windows.sh --tests, which also writes the zip), and runs them under Wine through CTest
# (label windows): the framework-free suites, the VST3 bundle in the project's host, its output held bit
# for bit to the Linux bundle's, and the Standalone's window. The Linux side of those comparisons comes from
# the Linux test build, configured as scripts/test.sh configures it (in CI it is already built).
#
#   scripts/test-windows.sh            build and run every Windows test
#   scripts/test-windows.sh -R Vst3    the same, with these arguments for ctest
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --windows --tests

linux_dir="${OMBREL_BUILD_DIR:-build}"
windows_dir="${OMBREL_WINDOWS_BUILD_DIR:-build-windows}"
export OMBREL_WINDOWS_BUILD_DIR="$windows_dir"
export CCACHE_BASEDIR="$PWD"
jobs=$(nproc)

# The Linux build scripts/test.sh made is used as it is configured; without one, it is configured the same way.
if [[ ! -f "$linux_dir/CMakeCache.txt" ]]; then
    cmake -S . -B "$linux_dir" -DCMAKE_BUILD_TYPE=Release -DOMBREL_BUILD_TESTS=ON -DOMBREL_WARNINGS_AS_ERRORS=ON
fi
cmake --build "$linux_dir" -j"$jobs" --target vst3_session window_reference_renders

scripts/build-windows.sh --tests -DOMBREL_LINUX_BUILD_DIR="$(realpath -m -- "$linux_dir")"

# The Wine prefix is made before CTest starts: CTest lists each program's tests under Wine as it starts.
tests/windows/wine-run.sh "$windows_dir/wine"
ctest --test-dir "$windows_dir" --output-on-failure -j"$jobs" --timeout 900 "$@"
