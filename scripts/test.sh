#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite.
# Extra arguments go to ctest, e.g.  scripts/test.sh -R test_i18n
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
cd build
ctest --output-on-failure "$@"
