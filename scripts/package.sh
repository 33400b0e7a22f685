#!/usr/bin/env bash
# Makes the release build, which talks to the Kestrova service, and its Debian
# package: build-release/kestrova-upload_<version>_<architecture>.deb.
# The service address is fixed at build time; SERVER_URL=https://... before
# the command builds against another one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF \
    -DSERVER_URL="${SERVER_URL:-https://app.kestrova.com}"
cmake --build build-release
cd build-release
cpack -G DEB
# The package as Debian checks it: no error or warning may be left.
lintian --fail-on error,warning kestrova-upload_*.deb
