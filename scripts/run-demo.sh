#!/usr/bin/env bash
# Sets up the machine, builds the program against the local stand-in service
# and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF \
    -DSERVER_URL=http://127.0.0.1:8765
cmake --build build-demo --target kestrova-upload kestrova-devservice

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): the program needs a desktop session." >&2
    echo "Run this command from a terminal inside your desktop, or start one with: xvfb-run -a $0" >&2
    exit 1
fi

# The local stand-in service that SERVER_URL above points at; sign in as demo / demo.
# Its accounts, projects and uploaded photos stay in build-demo/devservice-data.
build-demo/tools/devservice/kestrova-devservice --port 8765 --data-dir build-demo/devservice-data &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true' EXIT

build-demo/src/app/kestrova-upload
