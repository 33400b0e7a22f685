#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite.
# Extra arguments go to ctest, e.g.  scripts/test.sh -R test_i18n
#
#   scripts/test.sh --sanitize [ctest arguments]
# builds the suite in build-sanitize/ instead (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it: a memory error, a leak or undefined
# behaviour fails the test it happens in. Leaks that belong to libraries, not to
# this program, are listed in scripts/sanitize/leaks.supp.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
    shift
    build=build-sanitize
    options=(-DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON -DKESTROVA_BUILD_BENCH=OFF)
    export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
    export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize/leaks.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1
fi
if command -v ccache >/dev/null; then
    options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja "${options[@]}"
cmake --build "$build"
cd "$build"
ctest --output-on-failure "$@"
