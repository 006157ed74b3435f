#!/usr/bin/env bash
# Builds everything, then runs the whole test suite through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --tests

build_dir="${OMBREL_BUILD_DIR:-build}"
export CCACHE_BASEDIR="$PWD"
jobs=$(nproc)

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DOMBREL_BUILD_TESTS=ON -DOMBREL_WARNINGS_AS_ERRORS=ON
cmake --build "$build_dir" -j"$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" --timeout 900
