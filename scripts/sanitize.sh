#!/usr/bin/env bash
# The sanitizer lane: builds everything (plug-in, tools, tests) with AddressSanitizer and
# UndefinedBehaviorSanitizer in its own folder and runs the suites under them. Any report fails the run;
# the only reports allowed are the ones listed, with their reasons, in tests/sanitizers/*.supp.
#
#   scripts/sanitize.sh           build in ./build-sanitize and run every suite
#   scripts/sanitize.sh -L fuzz   the same, but only the tests that these ctest arguments select
#   OMBREL_SANITIZE_BUILD_DIR=DIR scripts/sanitize.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --tests

build_dir="${OMBREL_SANITIZE_BUILD_DIR:-build-sanitize}"
export CCACHE_BASEDIR="$PWD"
jobs=$(nproc)

# The Python module is left out: an instrumented extension loads only into an instrumented interpreter.
# -O1 with line tables: reports with whole stack traces, at a build time that fits CI. Warnings stay
# warnings here: the instrumentation makes GCC's flow analysis report uninitialised values inside the
# standard library that are not there; the normal build (scripts/test.sh) treats warnings as errors.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DOMBREL_BUILD_TESTS=ON -DOMBREL_SANITIZE=ON \
    -DOMBREL_WARNINGS_AS_ERRORS=OFF -DOMBREL_BUILD_PYTHON=OFF
cmake --build "$build_dir" -j"$jobs"

supp="$PWD/tests/sanitizers"
# A report ends the program with status 86, which no test expects.
export ASAN_OPTIONS="exitcode=86:detect_leaks=1:check_initialization_order=1:suppressions=$supp/asan.supp"
export LSAN_OPTIONS="exitcode=86:suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="exitcode=86:halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"

# Debian's LV2 hosts (the command-line ones, Audacity) are not built with the sanitizers and cannot load a
# bundle that is; the normal suite runs them against the normal build.
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" --timeout 900 -E "Lv2CommandLineHosts|audacity_lv2" "$@"
